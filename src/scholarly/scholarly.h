#pragma once
// Scholarly search: papers found through OpenAlex and PubMed, open-access
// PDFs downloaded into a folder, and evidence passages read from papers no
// library holds.
//
// Owns
//   - the outside addresses and answer limits of both services in one place
//     (settings.h), which tests aim at a loopback server;
//   - OpenAlex (openalex/): the answer records (records.h), the works the
//     front end lists (works.h), the search and metadata lookup (search.h),
//     the checks every paper address passes on every redirect hop
//     (pdf_url.h), downloads into a folder (download.h) and the evidence
//     passages (evidence.h);
//   - PubMed (pubmed/): the NCBI identification settings (ncbi.h), the
//     search and lookup (search.h) and the article records read from efetch
//     XML (articles.h).
//
// Entry points: the functions of openalex/search.h, openalex/download.h,
// openalex/evidence.h, pubmed/search.h and pubmed/ncbi.h that the commands
// of src/commands/scholarly.h name; the library calls openalex/works.h for
// its enrichment and openalex/download.h for its web downloads.
//
// May include: platform/, app/, types/, utils/, and of the domain chunking/,
// pdf_import/ (the timed PDF jobs) and vector_db/. Never library/ (which
// builds on this folder), shell/ or commands/.

#include "scholarly/openalex/download.h"
#include "scholarly/openalex/evidence.h"
#include "scholarly/openalex/search.h"
#include "scholarly/pubmed/ncbi.h"
#include "scholarly/pubmed/search.h"
