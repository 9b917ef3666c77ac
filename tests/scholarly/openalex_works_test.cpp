// OpenAlex works: how strictly answers are read, the field rules, the PDF
// addresses of a work and the exact JSON of the records.

#include <gtest/gtest.h>

#include "scholarly/openalex/records.h"
#include "scholarly/openalex/works.h"
#include "platform/json.h"

namespace {

namespace records = scholarly::openalex::records;
namespace works = scholarly::openalex::works;

// A text that can't be read marks the test as failed and gives an empty work, so the calling
// expression still runs. The error is asked for just when there is one.
records::OpenAlexWorkRaw work(const std::string& json) {
  auto r = records::read_work(json);
  EXPECT_TRUE(r.ok()) << json << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : records::OpenAlexWorkRaw{};
}

TEST(OpenAlexRecords, ListsReadAbsentNullAndEmptyAlike) {
  // The last text has `meta` twice, once as a nested object and once as a number. Members the
  // reader has no use for are skipped whatever their shape, and repeating them does no harm.
  for (const char* text : {"{\"results\":[]}", "{}", " {\"results\":null} \n", "{\"meta\":{\"count\":[1,{\"x\":null}]},"
                                                                              "\"meta\":5,\"results\":[]}"}) {
    auto r = records::read_works_response(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    // The reader may leave the list unset or empty; callers have to treat both as no works.
    EXPECT_TRUE(!r->results || r->results->empty()) << text;
  }
  auto empty_work = records::read_works_response("{\"results\":[{}]}");
  ASSERT_TRUE(empty_work.ok());
  ASSERT_EQ(empty_work->results->size(), 1u);
  // An empty object reads without error but has no title, so it gives no metadata record. Reading
  // and selecting are separate steps.
  EXPECT_FALSE(works::work_to_metadata(empty_work->results->front()));
}

// A wrong type, a null list entry or a named member twice makes the whole
// answer unreadable; the members of `biblio` accept anything.
TEST(OpenAlexRecords, UnreadableAnswers) {
  // One bad work fails the entire answer, and the message names the type found and the type
  // expected. The texts are compared in full, so rewording one breaks this table.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"{\"results\":[{\"cited_by_count\":-3}]}", "invalid value: integer `-3`, expected u64"},
      {"{\"results\":[{\"publication_year\":\"2020\"}]}", "invalid type: string \"2020\", expected i32"},
      {"{\"results\":[{\"locations\":[null]}]}", "invalid type: null, expected struct OpenAlexLocation"},
      {"{\"results\":[{\"title\":\"a\",\"title\":\"b\"}]}", "duplicate field `title`"},
      {"{\"results\":[{\"abstract_inverted_index\":{\"a\":[null]}}]}", "invalid type: null, expected u64"},
      {"{\"results\":[{\"abstract_inverted_index\":{\"a\":[-1]}}]}", "invalid value: integer `-1`, expected u64"},
      {"{\"results\":[{\"ids\":{\"pmid\":7}}]}", "invalid type: integer `7`, expected a string"},
      {"{\"results\":{}}", "invalid type: a map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = records::read_works_response(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
  // Text after a complete JSON value is an error too, where white space alone was accepted above.
  EXPECT_FALSE(records::read_works_response("{} x").ok());
  EXPECT_FALSE(records::read_works_response("not json").ok());

  // The `biblio` members are read leniently: the number 12 becomes the text "12", while a blank
  // string or an array counts as absent instead of failing the work.
  auto w = work("{\"locations\":null,\"biblio\":{\"volume\":12,\"first_page\":\" \",\"last_page\":[1],\"x\":{}}}");
  EXPECT_FALSE(w.locations);
  EXPECT_EQ(w.biblio->volume, "12");
  EXPECT_EQ(w.biblio->first_page, std::nullopt);
  EXPECT_EQ(w.biblio->last_page, std::nullopt);
}

TEST(OpenAlexRecords, LenientTexts) {
  // Strings are trimmed and numbers keep their written form. Blank strings, null, booleans, arrays
  // and objects give no value.
  struct Case {
    const char* json;
    std::optional<std::string> want;
  } cases[] = {
      {"null", std::nullopt}, {"\" e1001 \"", "e1001"}, {"\"  \"", std::nullopt}, {"12", "12"},
      {"-4", "-4"},           {"1.5", "1.5"},           {"true", std::nullopt},  {"[\"1\"]", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(records::deserialize_opt_stringish(*platform::json::parse(c.json)), c.want) << c.json;
}

TEST(OpenAlexWorks, AuthorNames) {
  // The last word is the family name, and particles such as "van" or "de la" before it join it, so
  // "Ana de la Cruz" splits into "Ana" and "de la Cruz". A single word is a family name without a
  // given one. Runs of spaces collapse, and the brackets round a name are dropped.
  struct Case {
    const char* display;
    std::optional<std::string> family;
    std::optional<std::string> given;
  } cases[] = {
      {"Ludwig van Beethoven", "van Beethoven", "Ludwig"},
      {"J. R. R. Tolkien", "Tolkien", "J. R. R."},
      {"Ana de la Cruz", "de la Cruz", "Ana"},
      {"de la Cruz", "de la Cruz", "de la"},
      {"Plato", "Plato", std::nullopt},
      {"St. John", "St. John", "St."},
      {"Smith, John", "John", "Smith"},
      {"(Anonymous)", "Anonymous", std::nullopt},
      {"  Marie   Curie  ", "Curie", "Marie"},
  };
  for (const auto& c : cases) {
    std::vector<records::OpenAlexAuthorshipRaw> list(1);
    list[0].author = records::OpenAlexAuthorRaw{c.display};
    auto names = works::authors_from_raw(list);
    // Has to stop the test: the next lines read `names[0]`.
    ASSERT_EQ(names.size(), 1u) << c.display;
    EXPECT_EQ(names[0].family_name, c.family) << c.display;
    EXPECT_EQ(names[0].given_name, c.given) << c.display;
  }
  // Authorships without an author or with a blank name are skipped.
  std::vector<records::OpenAlexAuthorshipRaw> odd(3);
  // Entry 0 keeps its default state without an author, entry 1 has a blank name, and so entry 2
  // alone survives.
  odd[1].author = records::OpenAlexAuthorRaw{" "};
  odd[2].author = records::OpenAlexAuthorRaw{"Ada Lovelace"};
  auto names = works::authors_from_raw(odd);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].display_name, "Ada Lovelace");
}

TEST(OpenAlexWorks, FieldRules) {
  // Title: a present but blank title wins over display_name.
  EXPECT_EQ(works::work_title(work("{\"title\":\" \",\"display_name\":\"X\"}")), "");
  EXPECT_EQ(works::work_title(work("{\"display_name\":\"  X \"}")), "X");
  // DOI: resolver prefixes removed (case-sensitively), "doi:" kept.
  EXPECT_EQ(works::work_doi(work("{\"doi\":\" https://doi.org/https://doi.org/10.1/a \"}")), "10.1/a");
  // Without a `doi` member the one in `ids` is used, and it loses its resolver prefix in the same
  // way.
  EXPECT_EQ(works::work_doi(work("{\"ids\":{\"doi\":\"https://dx.doi.org/10.1/b\"}}")), "10.1/b");
  EXPECT_EQ(works::work_doi(work("{\"doi\":\"HTTPS://DOI.ORG/10.1/c\"}")), "HTTPS://DOI.ORG/10.1/c");
  // After the prefix is removed nothing is left, yet `ids` isn't consulted: a present member
  // decides even when it turns out empty, as with the title.
  EXPECT_EQ(works::work_doi(work("{\"doi\":\"https://doi.org/\",\"ids\":{\"doi\":\"10.1/d\"}}")), std::nullopt);
  // PubMed ids.
  struct Ids {
    const char* ids;
    std::optional<std::string> pmid;
    std::optional<std::string> pmcid;
  } id_cases[] = {
      {"{\"pmid\":\"https://pubmed.ncbi.nlm.nih.gov/123/\",\"pmcid\":\"pmc123/\"}", "123", "pmc123"},
      {"{\"pmid\":\"PMID:123\",\"pmcid\":\"123\"}", "123", "PMC123"},
      {"{\"pmcid\":\"https://www.ncbi.nlm.nih.gov/pmc/articles/PMC77/\"}", std::nullopt, "PMC77"},
      {"{\"pmid\":\" / \",\"pmcid\":\"  \"}", std::nullopt, std::nullopt},
  };
  // Addresses are reduced to their last segment, ignoring a trailing slash, and "PMID:" is
  // removed. A bare number gets "PMC" in front, so "123" becomes "PMC123", while an existing
  // prefix stays as written, even in lower case. What is blank after that gives no id.
  for (const auto& c : id_cases) {
    auto ids = works::work_pubmed_ids(work(std::string("{\"ids\":") + c.ids + "}"));
    EXPECT_EQ(ids.first, c.pmid) << c.ids;
    EXPECT_EQ(ids.second, c.pmcid) << c.ids;
  }
  // Journal: a blank primary name does not fall back.
  EXPECT_EQ(works::journal_from_raw(work("{\"primary_location\":{\"source\":{\"display_name\":\" \"}},"
                                         "\"best_oa_location\":{\"source\":{\"display_name\":\"B\"}}}")),
            std::nullopt);
  // Here the primary location has no source at all, unlike the blank name above, so the best
  // open-access location supplies the journal, trimmed.
  EXPECT_EQ(works::journal_from_raw(work("{\"primary_location\":{},"
                                         "\"best_oa_location\":{\"source\":{\"display_name\":\" B \"}}}")),
            "B");
  // Pages.
  struct Pages {
    const char* biblio;
    std::optional<std::string> volume;
    std::optional<std::string> pages;
  } page_cases[] = {
      {"{\"first_page\":12,\"last_page\":\"12\"}", std::nullopt, "12"},
      {"{\"first_page\":\"12\",\"last_page\":\"19\",\"volume\":5}", "5", "12\u201319"},
      {"{\"first_page\":\"e1001\"}", std::nullopt, "e1001"},
      {"{\"last_page\":\"9\",\"volume\":true}", std::nullopt, "9"},
  };
  // Equal first and last pages shrink to one, even if one is a number and the other a string,
  // because both are text by then. Different pages are joined with an en dash, and a lone first or
  // last page stands by itself.
  for (const auto& c : page_cases) {
    auto [volume, pages] = works::biblio_from_raw(work(std::string("{\"biblio\":") + c.biblio + "}"));
    EXPECT_EQ(volume, c.volume) << c.biblio;
    EXPECT_EQ(pages, c.pages) << c.biblio;
  }
  // Abstract: by position, gaps leave no trace, a repeated word stands at
  // each of its places.
  auto indexed = work("{\"abstract_inverted_index\":{\"cell\":[1,5],\"Stem\":[0],\"the\":[3]}}");
  // The words are placed by index and not in the order of the JSON: "Stem" at 0, "cell" at 1,
  // "the" at 3 and "cell" again at 5. Positions 2 and 4 are missing and add no extra space.
  EXPECT_EQ(works::reconstruct_abstract(indexed.abstract_inverted_index), "Stem cell the cell");
  // An index made up of a blank word gives no abstract instead of an empty one.
  EXPECT_EQ(works::reconstruct_abstract(work("{\"abstract_inverted_index\":{\" \":[0]}}").abstract_inverted_index),
            std::nullopt);
  EXPECT_EQ(works::reconstruct_abstract(std::nullopt), std::nullopt);
}

TEST(OpenAlexWorks, ArxivAndPriorities) {
  // A lower priority ranks earlier: arXiv 0, PubMed Central and hosts with "pmc" 1, other
  // addresses that mention a PDF 2, the rest 3. The arXiv form drops query, fragment and trailing
  // slash and builds the `/pdf/` address. The listing page can't be turned into a PDF address, yet
  // still ranks 0 for its host.
  struct Case {
    const char* url;
    std::optional<std::string> arxiv;
    int priority;
  } cases[] = {
      {"https://arxiv.org/abs/2101.00001v2", "https://arxiv.org/pdf/2101.00001v2.pdf", 0},
      {"https://arxiv.org/abs/2101.00001v2?context=cs", "https://arxiv.org/pdf/2101.00001v2.pdf", 0},
      {"https://arxiv.org/abs/2101.00001#x", "https://arxiv.org/pdf/2101.00001.pdf", 0},
      {"https://arxiv.org/pdf/2101.00001.pdf", "https://arxiv.org/pdf/2101.00001.pdf", 0},
      {"https://arxiv.org/pdf/2101.00001.PDF", "https://arxiv.org/pdf/2101.00001.PDF.pdf", 0},
      {"https://ARXIV.org/ABS/x/", "https://arxiv.org/pdf/x.pdf", 0},
      {"https://arxiv.org/list/cs", std::nullopt, 0},
      {"https://www.ncbi.nlm.nih.gov/pmc/articles/PMC1/", std::nullopt, 1},
      {"https://pmc.example.org/view", std::nullopt, 1},
      {"https://journal.example/download?format=pdf", std::nullopt, 2},
      {"https://journal.example/a/pdf/1", std::nullopt, 2},
      {"https://journal.example/landing", std::nullopt, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(works::arxiv_pdf_from_url(c.url), c.arxiv) << c.url;
    EXPECT_EQ(works::pdf_url_priority(c.url), c.priority) << c.url;
  }
}

TEST(OpenAlexWorks, PdfAddressesOfAWork) {
  // Every source in its order, ranked stably, landing pages dropped.
  auto w = work(R"({
    "best_oa_location": {"pdf_url": " https://pub.example/a.pdf ", "landing_page_url": "https://arxiv.org/abs/1"},
    "open_access": {"oa_url": "https://europepmc.org/article/1"},
    "primary_location": {"pdf_url": "https://pub.example/landing"},
    "locations": [{"pdf_url": "https://pub.example/a.pdf", "landing_page_url": "https://arxiv.org/abs/2"},
                  {"pdf_url": "  ", "landing_page_url": "https://pub.example/other"}],
    "ids": {"pmcid": "9"}})");
  // Both arXiv pages become PDF addresses and lead with rank 0. Europe PMC and the address built
  // from the bare pmcid "9" share rank 1 and keep their order. `a.pdf` appears twice in the input,
  // once with spaces, and is listed once with rank 2. The two `pub.example` landing pages have
  // rank 3 and are dropped.
  EXPECT_EQ(works::resolve_pdf_urls(w),
            (std::vector<std::string>{"https://arxiv.org/pdf/1.pdf", "https://arxiv.org/pdf/2.pdf",
                                      "https://europepmc.org/article/1",
                                      "https://www.ncbi.nlm.nih.gov/pmc/articles/PMC9/pdf/",
                                      "https://pub.example/a.pdf"}));
  // Duplicates go only when exactly equal; the list stops at 8.
  std::string many = "{\"locations\":[";
  // The twelve addresses share one rank, so the input order decides and numbers 0 to 7 stay. The
  // last one, differing from the first just in case, comes after the cut, so the next check covers
  // case on a short list.
  for (int i = 0; i < 12; ++i)
    many += std::string(i ? "," : "") + "{\"pdf_url\":\"https://x.example/" + std::to_string(i) + ".pdf\"}";
  many += ",{\"pdf_url\":\"https://x.example/0.PDF\"}]}";
  auto urls = works::resolve_pdf_urls(work(many));
  ASSERT_EQ(urls.size(), 8u);
  EXPECT_EQ(urls.front(), "https://x.example/0.pdf");
  EXPECT_EQ(urls.back(), "https://x.example/7.pdf");
  auto cased = works::resolve_pdf_urls(work(R"({"locations":[{"pdf_url":"https://x.example/A.pdf"},
                                                            {"pdf_url":"https://x.example/a.pdf"},
                                                            {"pdf_url":"https://x.example/A.pdf"}]})"));
  // The third address equals the first exactly and goes; the second differs by one capital letter
  // and stays.
  EXPECT_EQ(cased, (std::vector<std::string>{"https://x.example/A.pdf", "https://x.example/a.pdf"}));
  // A landing page alone gives no address.
  EXPECT_TRUE(works::resolve_pdf_urls(work(R"({"primary_location":{"pdf_url":"https://pub.example/landing"},
                                              "open_access":{"oa_url":"https://pub.example/oa"}})"))
                  .empty());
}

TEST(OpenAlexWorks, SearchHitJsonWritesNullsButLeavesPubMedIdsOut) {
  // The work has neither id nor DOI, so the PDF address serves as the record's id.
  auto oa = works::work_to_oa(work(R"({"title":"T","best_oa_location":{"pdf_url":"https://x.example/p.pdf"}})"));
  ASSERT_TRUE(oa);
  EXPECT_EQ(platform::json::to_json(*oa),
            "{\"id\":\"https://x.example/p.pdf\",\"doi\":null,\"title\":\"T\",\"abstract\":null,\"citedByCount\":null,"
            "\"journal\":null,\"pdfUrl\":\"https://x.example/p.pdf\",\"pdfUrls\":[\"https://x.example/p.pdf\"],"
            "\"publicationYear\":null,\"authors\":[],\"volume\":null,\"pages\":null}");
  auto full = works::work_to_oa(work(R"({
    "id":"https://openalex.org/W1","doi":"https://doi.org/10.1/x","title":" Full ","cited_by_count":3,
    "publication_year":2020,"abstract_inverted_index":{"Hi":[0]},
    "primary_location":{"source":{"display_name":"J"},"pdf_url":"https://x.example/f.pdf"},
    "authorships":[{"author":{"display_name":"Plato"}}],"biblio":{"volume":"2","first_page":"1","last_page":"4"},
    "ids":{"pmid":"5","pmcid":"PMC6"}})"));
  ASSERT_TRUE(full);
  // The pmcid adds a PubMed Central address of rank 1, which moves ahead of the publisher's file
  // of rank 2 and becomes `pdfUrl`, the first entry of `pdfUrls`. A missing given name is left out
  // of the author, as the PubMed ids are above, while other missing fields are written as null.
  EXPECT_EQ(platform::json::to_json(*full),
            "{\"id\":\"https://openalex.org/W1\",\"doi\":\"10.1/x\",\"title\":\"Full\",\"abstract\":\"Hi\","
            "\"citedByCount\":3,\"journal\":\"J\",\"pdfUrl\":\"https://www.ncbi.nlm.nih.gov/pmc/articles/PMC6/pdf/\","
            "\"pdfUrls\":[\"https://www.ncbi.nlm.nih.gov/pmc/articles/PMC6/pdf/\",\"https://x.example/f.pdf\"],"
            "\"publicationYear\":2020,\"authors\":[{\"displayName\":\"Plato\",\"familyName\":\"Plato\"}],"
            "\"volume\":\"2\",\"pages\":\"1\u20134\",\"pmid\":\"5\",\"pmcid\":\"PMC6\"}");
  // Without a title or without any PDF address there is no hit.
  EXPECT_FALSE(
      works::work_to_oa(work(R"({"title":"","display_name":"D","best_oa_location":{"pdf_url":"https://x/a.pdf"}})")));
  // This work has a title but no address; the one before has an address, but its empty title hides
  // the display name.
  EXPECT_FALSE(works::work_to_oa(work(R"({"title":"T"})")));
}

TEST(OpenAlexWorks, MetadataIdFallsBackToTheDoiThenTheTitle) {
  auto by_doi = works::work_to_metadata(work(R"({"title":"T","ids":{"doi":"https://doi.org/10.9/z"}})"));
  ASSERT_TRUE(by_doi);
  // The DOI from `ids` loses its resolver prefix before it serves as the id. Unlike a search hit,
  // this record has no abstract, citation count or PDF fields, so a work without a PDF can still
  // give one.
  EXPECT_EQ(platform::json::to_json(*by_doi),
            "{\"id\":\"10.9/z\",\"doi\":\"10.9/z\",\"title\":\"T\",\"journal\":null,\"publicationYear\":null,"
            "\"authors\":[],\"volume\":null,\"pages\":null}");
  EXPECT_EQ(works::work_to_metadata(work(R"({"title":"Only a title"})"))->id, "Only a title");
  // The OpenAlex id inside `ids` comes before the title when the work has no `id` of its own.
  EXPECT_EQ(works::work_to_metadata(work(R"({"title":"T","ids":{"openalex":"W9"}})"))->id, "W9");
}

}  // namespace
