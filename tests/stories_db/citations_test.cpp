// The citation records as JSON and the citation state's save and read.

#include "stories_db/citations.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/json.h"
#include "support.h"

namespace {

using stest::doc;
using stest::StoriesTest;
using namespace stories_db;

// The smallest reference and occurrence the front end can send.
constexpr const char* kMinimalReference =
    R"({"id":"r1","documentId":"elsewhere","sourceDocumentId":"s1","title":"T","authors":[],)"
    R"("metadataConfirmed":false,"orderIndex":0,"createdAt":1,"updatedAt":2})";
constexpr const char* kMinimalCitation =
    R"({"id":"c1","documentId":"elsewhere","referenceId":"r1","quote":"q","createdAt":5})";

template <class T>
platform::Result<T> decode_text(const std::string& text) {
  auto v = platform::json::parse(text);
  if (!v) return v.take_error();
  return platform::json::decode<T>(*v);
}

struct InputCase {
  std::string json;
  std::string error;  // empty: accepted
};

template <class T>
void expect_decoding(const std::vector<InputCase>& cases) {
  for (const auto& c : cases) {
    auto r = decode_text<T>(c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.json << ": " << r.error();
    } else {
      // A fatal assertion leaves only this helper: the remaining cases of the list are skipped,
      // while the test that called it goes on.
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    }
  }
}

// kMinimalReference with one member replaced or added (`member` is "key":value).
std::string reference_with(const std::string& member) {
  std::string s = kMinimalReference;
  // The key keeps its quotes, so a search for "id": cannot stop inside "documentId":. For the
  // member "year":null the key is "year", quotes included.
  const std::string key = member.substr(0, member.find(':'));
  if (auto at = s.find(key + ":"); at != std::string::npos) {
    auto end = s.find_first_of(",}", at);
    // An array value ends after its bracket, not at a comma or brace. For "authors" the key is 9
    // characters long with its quotes, so the '[' is 10 places after the match. The first ']' is
    // the right one because the array in kMinimalReference is empty; a nested one would be cut
    // short.
    if (s[at + key.size() + 1] == '[') end = s.find(']', at) + 1;
    s.replace(at, end - at, member);
  } else {
    s.insert(s.size() - 1, "," + member);
  }
  return s;
}

TEST(CitationRecords, AbsentOptionalMembersAreWrittenAsNull) {
  // A missing meshTerms turns into an empty list, not null, unlike the other members left out
  // here. Decoding keeps documentId as it was sent; it is a save that sets it to the id of the
  // document saved.
  auto ref = decode_text<StoryReference>(kMinimalReference);
  ASSERT_TRUE(ref.ok()) << ref.error();
  EXPECT_EQ(platform::json::to_json(*ref),
            R"({"id":"r1","documentId":"elsewhere","libraryName":null,"sourceDocumentId":"s1",)"
            R"("sourceFilePath":null,"sourceFingerprint":null,"title":"T","authors":[],"year":null,"doi":null,)"
            R"("journal":null,"volume":null,"pages":null,"pmid":null,"pmcid":null,"meshTerms":[],)"
            R"("metadataSource":null,"matchConfidence":null,"metadataConfirmed":false,"orderIndex":0,)"
            R"("createdAt":1,"updatedAt":2})");
  auto occ = decode_text<StoryCitation>(kMinimalCitation);
  ASSERT_TRUE(occ.ok()) << occ.error();
  EXPECT_EQ(platform::json::to_json(*occ),
            R"({"id":"c1","documentId":"elsewhere","referenceId":"r1","chunkId":null,"byteStart":null,)"
            R"("byteEnd":null,"pageNumber":null,"quote":"q","contextBefore":null,"contextAfter":null,)"
            R"("status":null,"createdAt":5})");
  auto author = decode_text<CitationAuthor>(R"({"displayName":"Ada Lovelace","givenName":"Ada","x":1})");
  ASSERT_TRUE(author.ok());
  EXPECT_EQ(platform::json::to_json(*author), R"({"displayName":"Ada Lovelace","familyName":null,"givenName":"Ada"})");
}

TEST(CitationRecords, ReferenceInputRules) {
  // An absent meshTerms is allowed but an explicit null is not, while year takes both. 2020.0 is
  // refused though its value is whole, and 2147483648 is one above the largest i32. The reverse is
  // allowed: matchConfidence takes the integer 1. With several members missing, the first in
  // record order is named, and a repeated id is reported ahead of them. The last case lists all 22
  // values in member order and is still refused, so a record must be an object.
  expect_decoding<StoryReference>({
      {reference_with(R"("meshTerms":["Humans"])"), ""},
      {reference_with(R"("year":null)"), ""},
      {reference_with(R"("matchConfidence":1)"), ""},
      {reference_with(R"("meshTerms":null)"), "invalid type: null, expected a sequence"},
      {reference_with(R"("year":"2020")"), R"(invalid type: string "2020", expected i32)"},
      {reference_with(R"("year":2020.0)"), "invalid type: floating point `2020.0`, expected i32"},
      {reference_with(R"("year":2147483648)"), "invalid value: integer `2147483648`, expected i32"},
      {reference_with(R"("orderIndex":1.5)"), "invalid type: floating point `1.5`, expected i32"},
      {reference_with(R"("metadataConfirmed":1)"), "invalid type: integer `1`, expected a boolean"},
      {reference_with(R"("authors":[{"familyName":"L"}])"), "missing field `displayName`"},
      {reference_with(R"("authors":null)"), "invalid type: null, expected a sequence"},
      {R"({"id":"r1"})", "missing field `documentId`"},
      {R"({"id":"r1","id":"r2"})", "duplicate field `id`"},
      {R"(["r1","d","l","s",null,null,"T",[],null,null,null,null,null,null,null,[],null,null,false,0,1,2])",
       "invalid type: a sequence, expected struct StoryReference"},
  });
}

TEST(CitationRecords, OccurrenceInputRules) {
  // 18446744073709551615 is 2^64 - 1, the largest u64, so the parser must not pass it through a
  // signed or floating type. 4294967296 is 2^32, one above the largest u32.
  expect_decoding<StoryCitation>({
      {R"({"id":"c","documentId":"d","referenceId":"r","quote":"q","createdAt":1,"byteStart":18446744073709551615})", ""},
      {R"({"id":"c","documentId":"d","referenceId":"r","quote":"q","createdAt":1,"byteStart":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"id":"c","documentId":"d","referenceId":"r","quote":"q","createdAt":1,"pageNumber":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"c","documentId":"d","referenceId":"r","createdAt":1})", "missing field `quote`"},
      {R"({"id":"c","documentId":"d","referenceId":"r","quote":"q","createdAt":1.0})",
       "invalid type: floating point `1.0`, expected i64"},
  });
}

TEST(CitationRecords, OnlyTheSixLowerCaseStylesAreValid) {
  for (const char* ok : {"numeric", "apa", "chicago", "harvard", "ieee", "mla"}) EXPECT_TRUE(is_valid_citation_style(ok));
  for (const char* bad : {"APA", "mla ", "author-year", "", "vancouver"}) EXPECT_FALSE(is_valid_citation_style(bad));
}

class CitationState : public StoriesTest {
 protected:
  static StoryReference ref(const std::string& id, std::int32_t order, std::int64_t created) {
    return stest::reference(id, "Title " + id, order, created);
  }
  static StoryCitation occ(const std::string& id, const std::string& reference, std::int64_t created) {
    return stest::occurrence(id, reference, created);
  }
  // A fatal assertion cannot be used in a function that returns a value, so a failed read throws,
  // and GoogleTest reports the exception with the error text as a failure of the test.
  StoryCitationState read(const std::string& id) const {
    auto s = get_story_citation_state(id);
    if (!s) throw std::runtime_error(s.error());
    return *s;
  }
  static std::string ref_ids(const StoryCitationState& s) {
    std::string out;
    for (const auto& r : s.references) out += r.id + " ";
    return out;
  }
};

TEST_F(CitationState, SaveAndReadBack) {
  make_document("d1");
  StoryReference full = ref("r3", 1, 20);
  full.authors = {{"Ada Lovelace", std::string("Lovelace"), std::nullopt}};
  full.year = 1843;
  full.mesh_terms = {"Humans", "Engines"};
  full.match_confidence = 0.75;
  full.metadata_confirmed = true;
  // Its order 0 would put r3 first if the later entry won, so the order read back also tells which
  // one was kept.
  StoryReference shadow = ref("r3", 0, 0);  // same id later in the list: dropped
  StoryCitation with_status = occ("c2", "r3", 7);
  with_status.status = "broken";
  with_status.byte_start = 10;
  with_status.byte_end = 20;
  // The expected order r1 (1, 10), r3 (1, 20), r2 (2, 5) follows the order index, with the earlier
  // creation time ahead on a tie. The list is passed in another order, so insertion order cannot
  // give this result.
  ASSERT_TRUE(save_story_citation_state("d1", doc("Cited text"), "harvard",
                                        {ref("r2", 2, 5), full, ref("r1", 1, 10), shadow},
                                        {with_status, occ("c1", "unknown-ref", 3)})
                  .ok());
  const StoryCitationState s = read("d1");
  EXPECT_EQ(s.style, "harvard");
  EXPECT_EQ(ref_ids(s), "r1 r3 r2 ");
  EXPECT_EQ(s.references[1].document_id, "d1");
  EXPECT_EQ(s.references[1].authors, full.authors);
  EXPECT_EQ(s.references[1].mesh_terms, full.mesh_terms);
  EXPECT_EQ(s.references[1].year, 1843);
  EXPECT_EQ(s.references[1].match_confidence, 0.75);
  EXPECT_TRUE(s.references[1].metadata_confirmed);
  ASSERT_EQ(s.occurrences.size(), 2u);
  EXPECT_EQ(s.occurrences[0].id, "c1");
  // No status is set here for c1 and it reads back as active, while a given status is kept. Its
  // reference id matches no saved reference: the save does not check the link, so readers must
  // expect such occurrences.
  EXPECT_EQ(s.occurrences[0].status, "active");
  EXPECT_EQ(s.occurrences[0].reference_id, "unknown-ref");
  EXPECT_EQ(s.occurrences[1].status, "broken");
  EXPECT_EQ(s.occurrences[1].byte_end, 20u);
  EXPECT_EQ(s.occurrences[1].document_id, "d1");

  // Stored form of the lists.
  EXPECT_EQ(text("SELECT authors_json FROM story_references WHERE id = 'r1'"), "[]");
  // An empty list is stored as SQL NULL for mesh terms but as the text [] for authors, so a query
  // over these columns has to handle both.
  EXPECT_EQ(text("SELECT mesh_json FROM story_references WHERE id = 'r1'"), std::nullopt);
  EXPECT_EQ(text("SELECT mesh_json FROM story_references WHERE id = 'r3'"), R"(["Humans","Engines"])");
  EXPECT_EQ(count("SELECT metadata_confirmed FROM story_references WHERE id = 'r3'"), 1);

  // The save is a content save as well.
  auto row = get_story("d1");
  // Title and word count follow from the content passed to the citation save, with no separate
  // content save; "Cited text" is two words.
  EXPECT_EQ((*row)->title, "Cited text");
  EXPECT_EQ((*row)->word_count, 2u);

  // A second save replaces the style and the lists, keeping the style row.
  advance(1);
  ASSERT_TRUE(save_story_citation_state("d1", doc("Cited text"), "mla", {}, {}).ok());
  const StoryCitationState after = read("d1");
  EXPECT_EQ(after.style, "mla");
  EXPECT_TRUE(after.references.empty());
  EXPECT_TRUE(after.occurrences.empty());
  EXPECT_EQ(count("SELECT updated_at FROM story_citation_settings WHERE story_id = 'd1'"), 1'700'000'001);
}

TEST_F(CitationState, DocumentWithoutStateReadsAsNumericAndEmpty) {
  // No document of this id is created here: a read answers with the default state, where a save
  // returns an error.
  EXPECT_EQ(platform::json::to_json(read("never-saved")), R"({"style":"numeric","references":[],"occurrences":[]})");
}

TEST_F(CitationState, FailedSavesChangeNothing) {
  make_document("d1");
  make_document("d2");
  ASSERT_TRUE(save_story_citation_state("d1", doc("Before"), "apa", {ref("r1", 0, 0)}, {occ("c1", "r1", 1)}).ok());
  ASSERT_TRUE(save_story_citation_state("d2", doc("Other"), "apa", {}, {occ("taken", "r", 1)}).ok());
  const std::int64_t versions = count("SELECT count(*) FROM story_versions");
  advance(1000);  // an automatic version would be due
  // The first case fails on its style, the other two at the insert, when part of the save may
  // already be done. "dup" clashes within its own list and "taken" belongs to d2, so an occurrence
  // id must be unique across documents. Repeated occurrence ids are not dropped as repeated
  // reference ids are.
  struct Case {
    std::string style;
    std::vector<StoryCitation> occurrences;
    std::string error;
  } cases[] = {
      {"author-year", {}, "Unsupported citation style"},
      {"apa", {occ("dup", "r1", 1), occ("dup", "r1", 2)},
       "Insert citation: UNIQUE constraint failed: story_citations.id"},
      {"apa", {occ("taken", "r1", 1)}, "Insert citation: UNIQUE constraint failed: story_citations.id"},
  };
  for (const auto& c : cases) {
    // Each save also carries new content and the reference r9, so a write that was not undone
    // would show up below.
    auto r = save_story_citation_state("d1", doc("After"), c.style, {ref("r9", 0, 0)}, c.occurrences);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    const StoryCitationState s = read("d1");
    EXPECT_EQ(s.style, "apa");
    EXPECT_EQ(ref_ids(s), "r1 ");
    EXPECT_EQ(s.occurrences.size(), 1u);
    EXPECT_EQ((*get_story("d1"))->content, doc("Before"));
    EXPECT_EQ(count("SELECT count(*) FROM story_versions"), versions);
  }
  auto missing = save_story_citation_state("nobody", doc("x"), "apa", {ref("r1", 0, 0)}, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Story not found: nobody");
  EXPECT_EQ(count("SELECT count(*) FROM story_citation_settings WHERE story_id = 'nobody'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM story_references WHERE story_id = 'nobody'"), 0);
}

TEST_F(CitationState, UndecodableRowsAreLeftOutAndLogged) {
  make_document("d1");
  ASSERT_TRUE(save_story_citation_state("d1", doc("x"), "apa", {ref("good", 0, 0), ref("bad", 1, 0)},
                                        {occ("c-good", "good", 1), occ("c-bad", "bad", 2)})
                  .ok());
  // order_index 4294967296 does not fit i32 and page_number -1 does not fit u32, and each costs
  // the whole row. The other two changes cost only the field: an author without displayName
  // empties the author list, and a pmid stored as a blob reads as absent. "good" and "c-good" come
  // first both as saved and as sorted, so the unreadable rows are row 2 in the log.
  exec("UPDATE story_references SET order_index = 4294967296 WHERE id = 'bad';"
       "UPDATE story_references SET authors_json = '[{\"familyName\":\"X\"}]', pmid = X'3432' WHERE id = 'good';"
       "UPDATE story_citations SET page_number = -1 WHERE id = 'c-bad'");
  const StoryCitationState s = read("d1");
  ASSERT_EQ(ref_ids(s), "good ");
  EXPECT_TRUE(s.references[0].authors.empty());
  EXPECT_EQ(s.references[0].pmid, std::nullopt);
  ASSERT_EQ(s.occurrences.size(), 1u);
  EXPECT_EQ(s.occurrences[0].id, "c-good");
  const std::string log = testing_support::read_file(db_path().parent_path() / "logs" / "app.log");
  EXPECT_NE(log.find("[stories] Left out unreadable reference row 2 of document d1: "), std::string::npos) << log;
  EXPECT_NE(log.find("[stories] Left out unreadable citation row 2 of document d1: "), std::string::npos) << log;
}

// A query that fails while its rows are read fails the read: a snapshot or
// restore must never carry a shortened list. Here each table is a view whose
// second row cannot be computed.
TEST_F(CitationState, QueryFailingPartWayIsAnError) {
  // json('{') raises its error only for the row with n = 2, so preparing the query succeeds and
  // the failure comes while rows are read. The view supplies a rowid column because a view has
  // none of its own.
  const std::string references_view =
      "CREATE VIEW story_references AS SELECT 'r' || n AS id, 'd1' AS story_id, NULL AS library_name, "
      "'s' AS source_document_id, NULL AS source_file_path, NULL AS source_fingerprint, 't' AS title, "
      "'[]' AS authors_json, NULL AS publication_year, NULL AS doi, NULL AS journal, NULL AS volume, "
      "NULL AS pages, NULL AS metadata_source, NULL AS match_confidence, 0 AS metadata_confirmed, "
      "n AS order_index, 0 AS created_at, 0 AS updated_at, NULL AS pmid, NULL AS pmcid, "
      "CASE WHEN n = 2 THEN json('{') END AS mesh_json, n AS rowid FROM numbers";
  const std::string citations_view =
      "CREATE VIEW story_citations AS SELECT 'c' || n AS id, 'd1' AS story_id, 'r1' AS reference_id, "
      "NULL AS chunk_id, NULL AS byte_start, NULL AS byte_end, NULL AS page_number, 'q' AS quote_text, "
      "NULL AS context_before, NULL AS context_after, "
      "CASE WHEN n = 2 THEN json('{') ELSE 'active' END AS link_status, n AS created_at, n AS rowid FROM numbers";
  // The plain tables stay empty, so the query over them succeeds and the failure can only come
  // from the view. In the second case this lets the read get past the references to the citations.
  const std::string references_table =
      "CREATE TABLE story_references (id, story_id, library_name, source_document_id, source_file_path, "
      "source_fingerprint, title, authors_json, publication_year, doi, journal, volume, pages, metadata_source, "
      "match_confidence, metadata_confirmed, order_index, created_at, updated_at, pmid, pmcid, mesh_json)";
  const std::string citations_table =
      "CREATE TABLE story_citations (id, story_id, reference_id, chunk_id, byte_start, byte_end, page_number, "
      "quote_text, context_before, context_after, link_status, created_at)";
  struct Case {
    std::string references, citations, error;
  } cases[] = {
      {references_view, citations_table, "Query references: malformed JSON"},
      {references_table, citations_view, "Query citations: malformed JSON"},
  };
  for (const auto& c : cases) {
    // Each case creates its schema under the same names, so the database file of the case before
    // has to go first.
    std::filesystem::remove(db_path());
    exec("CREATE TABLE numbers (n INTEGER); INSERT INTO numbers VALUES (1), (2);" + c.references + ";" +
         c.citations + ";");
    auto conn = raw();
    auto r = get_story_citation_state_from_conn(conn, "d1");
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
