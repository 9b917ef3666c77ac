#pragma once
// Scholarly search: papers found through OpenAlex and PubMed, open-access
// PDFs downloaded into a library, and evidence passages read from papers no
// library holds.
//
// Owns
//   - the outside addresses and answer limits of both services in one place
//     (settings.h), which tests aim at a loopback server;
//   - OpenAlex (openalex/): the answer records (records.h), the works the
//     front end lists (works.h), the search and metadata lookup (search.h),
//     the checks every paper address passes on every redirect hop
//     (pdf_url.h), downloads into a library (download.h) and the evidence
//     passages (evidence.h);
//   - PubMed (pubmed/): the NCBI identification settings (ncbi.h), the
//     search and lookup (search.h) and the article records read from efetch
//     XML (articles.h).
//
// Entry points: the functions of openalex/search.h, openalex/download.h,
// openalex/evidence.h, pubmed/search.h and pubmed/ncbi.h that the command
// catalogue binds; the library's enrichment calls openalex/works.h.
//
// May include: platform/, app/, types/, utils/, and of the domain chunking/,
// pdf_import/ (the timed PDF jobs), vector_db/ and the library's lifecycle
// (a download's library folder). Never shell/ or commands/.

#include "scholarly/openalex/download.h"
#include "scholarly/openalex/evidence.h"
#include "scholarly/openalex/search.h"
#include "scholarly/pubmed/ncbi.h"
#include "scholarly/pubmed/search.h"
