/*
 * Pins down the JSON of the record types in both directions: the exact text written, and which
 * texts are read back or refused, with the error wording where a caller would see it. Writing goes
 * mostly through js(), whose whole output is compared, so a changed member order or a null in
 * place of an omitted member fails a test. Reading goes through json::parse and then json::decode,
 * or through read_citation_authors, which takes the raw text itself. Each test builds its own
 * values, so they share no state and can run in any order.
 */
#include "types/records.h"

#include <gtest/gtest.h>

namespace json = platform::json;
using namespace types;

namespace {

template <class T>
std::string js(const T& v) {
  return json::to_json(v);
}

// An empty optional is written in one of two ways, fixed per member: font_size, author or current
// stay as null, while formatted_segments, subject and family_name vanish. A vector that is present
// but empty is still written, as []. Whole floats keep their fraction, so 12.0f gives 12.0 and not
// 12.
TEST(RecordsJson, WrittenFormsFixMemberOrderAndNulls) {
  struct Case {
    // Owns its text: js() returns a temporary, and a pointer into it would dangle once the table
    // is built.
    std::string got;
    const char* want;
  } cases[] = {
      {js(TextSegment{"Hi", {}, {}, {}, {}}),
       R"({"text":"Hi","font_size":null,"font_name":null,"is_bold":null,"is_italic":null})"},
      {js(TextSegment{"Hi", 12.0f, std::string("Times"), true, false}),
       R"({"text":"Hi","font_size":12.0,"font_name":"Times","is_bold":true,"is_italic":false})"},
      {js(PDFPage{3, "x", std::nullopt}), R"({"page_number":3,"text":"x"})"},
      {js(PDFPage{3, "x", std::vector<TextSegment>{}}),
       R"({"page_number":3,"text":"x","formatted_segments":[]})"},
      {js(PDFMetadata{{}, {}, {}, 7}), R"({"title":null,"author":null,"total_pages":7})"},
      {js(PDFMetadata{"T", "A", "S", 1}), R"({"title":"T","author":"A","subject":"S","total_pages":1})"},
      {js(PDFInfo{"/a.pdf", {}, {}}), R"({"path":"/a.pdf","title":null,"page_count":null})"},
      {js(PDFInfo{"/a.pdf", "a", 4u}), R"({"path":"/a.pdf","title":"a","page_count":4})"},
      {js(CitationAuthor{"Ada Lovelace", {}, {}}), R"({"display_name":"Ada Lovelace"})"},
      {js(CitationAuthor{"A B", "B", "A"}), R"({"display_name":"A B","family_name":"B","given_name":"A"})"},
      {js(ImportProgress::pending()),
       R"({"stage":"pending","message":"Task created","progress":0.0,"current":null,"total":null})"},
      {js(ImportProgress{"embedding", "m", 0.5f, 3u, 10u}),
       R"({"stage":"embedding","message":"m","progress":0.5,"current":3,"total":10})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Output order belongs to the writer and not to the order of assignment: authors is set first
// below, yet it is written after journal_field_percentile.
TEST(RecordsJson, ImportResultOptionalMembers) {
  ImportResult r;
  r.document_id = "d1";
  r.title = "T";
  r.file_path = "a.pdf";
  r.total_pages = 2;
  // With nothing optional set, abstract still appears as null and chunks as [], while the other
  // optional members are left out.
  EXPECT_EQ(js(r),
            R"({"document_id":"d1","title":"T","file_path":"a.pdf","total_pages":2,"chunks":[],"abstract":null})");
  r.authors = std::vector<CitationAuthor>{};
  r.abstract = "Abs";
  r.cited_by_count = 5;
  r.journal_field_percentile = 12.0;
  r.publication_year = -3;
  // Assigning {} adds no member to the output, unlike authors, which is written as [] once it
  // holds an empty vector.
  r.mesh_terms = {};
  EXPECT_EQ(js(r),
            R"({"document_id":"d1","title":"T","file_path":"a.pdf","total_pages":2,"chunks":[],"abstract":"Abs",)"
            R"("cited_by_count":5,"journal_field_percentile":12.0,"authors":[],"publication_year":-3})");
  r.mesh_terms = {"Humans"};
  r.pmid = "1";
  // The closing brace in the searched text makes pmid and mesh_terms the last two members, in that
  // order, though mesh_terms was assigned first.
  EXPECT_NE(js(r).find(R"("pmid":"1","mesh_terms":["Humans"]})"), std::string::npos);
}

// The last argument is a nesting level of two spaces each, not a column. At level 2 the closing
// brace stands at 4 spaces and the members at 6; the opening brace gets no indent, so the caller
// has to place it.
TEST(RecordsJson, CitationAuthorIndentedForm) {
  std::string out;
  write_json_indented(out, CitationAuthor{"Ada", {}, {}}, 0);
  EXPECT_EQ(out, "{\n  \"display_name\": \"Ada\"\n}");
  out.clear();
  write_json_indented(out, CitationAuthor{"A B", "B", {}}, 2);
  EXPECT_EQ(out, "{\n      \"display_name\": \"A B\",\n      \"family_name\": \"B\"\n    }");
}

// In object form unknown members are skipped and absent optional ones stay empty, but text is
// required and may not repeat. The array form goes by position and needs exactly 5 elements, so 1
// and 6 are both refused.
TEST(RecordsRead, TextSegmentObjectAndArrayForms) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {R"({"text":"a","extra":1})", nullptr},
      {R"(["a",12,null,true,null])", nullptr},
      {R"(["a"])", "invalid length 1, expected struct TextSegment with 5 elements"},
      {R"(["a",1,null,true,null,6])", "invalid length 6, expected struct TextSegment with 5 elements"},
      {R"({"font_size":1})", "missing field `text`"},
      {R"({"text":"a","text":"b"})", "duplicate field `text`"},
      {R"({"text":"a","is_bold":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"("a")", "invalid type: string \"a\", expected struct TextSegment"},
  };
  for (const auto& c : cases) {
    // The parse result is dereferenced unchecked, so each text in the table must be well-formed
    // JSON. The repeated text member has to survive parsing, because the duplicate error is
    // expected from decode.
    auto r = json::decode<TextSegment>(*json::parse(c.text));
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    } else {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
    }
  }
  auto arr = json::decode<TextSegment>(*json::parse(R"(["a",12,null,true,null])"));
  EXPECT_EQ(*arr, (TextSegment{"a", 12.0f, std::nullopt, true, std::nullopt}));
  auto obj = json::decode<TextSegment>(*json::parse(R"({"text":"a","extra":1})"));
  EXPECT_EQ(*obj, (TextSegment{"a", {}, {}, {}, {}}));
  auto fractional = json::decode<TextSegment>(*json::parse(R"({"text":"a","font_size":10.25})"));
  // 10.25 has an exact binary form, so comparing floats for equality holds here.
  EXPECT_EQ(*fractional->font_size, 10.25f);
}

TEST(RecordsRead, PDFPage) {
  // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold. The two-element array
  // fails because the array form cannot leave out formatted_segments, though the object form can.
  for (const char* bad : {R"({"page_number":-1,"text":"x"})", R"({"page_number":1.5,"text":"x"})",
                          R"({"page_number":4294967296,"text":"x"})", R"([1,"x"])"}) {
    EXPECT_FALSE(json::decode<PDFPage>(*json::parse(bad)).ok()) << bad;
  }
  auto p = json::decode<PDFPage>(*json::parse(R"({"page_number":2,"text":"x","formatted_segments":null})"));
  ASSERT_TRUE(p.ok());
  EXPECT_FALSE(p->formatted_segments.has_value());
  // Array forms nest: the segment inside the page is read by position too. Writing the page back
  // gives objects at both levels.
  auto q = json::decode<PDFPage>(*json::parse(R"([2,"x",[["s",null,null,null,null]]])"));
  ASSERT_TRUE(q.ok());
  ASSERT_EQ(q->formatted_segments->size(), 1u);
  EXPECT_EQ(js(*q), R"({"page_number":2,"text":"x","formatted_segments":[{"text":"s","font_size":null,"font_name":null,"is_bold":null,"is_italic":null}]})");
}

// Two layers come back: the result says whether the text was accepted, the optional inside it
// whether there was a list. JSON null is accepted and gives no list, hence the double dereference
// further down.
TEST(RecordsRead, CitationAuthorsFromInfoJson) {
  auto none = read_citation_authors("null");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  auto some = read_citation_authors(R"([{"display_name":"A","given_name":null},["B","b",null]])");
  ASSERT_TRUE(some.ok()) << some.error();
  ASSERT_EQ((*some)->size(), 2u);
  EXPECT_EQ((**some)[1], (CitationAuthor{"B", "b", std::nullopt}));
  // One author without display_name refuses the whole list.
  EXPECT_FALSE(read_citation_authors(R"([{"family_name":"x"}])").ok());
}

}  // namespace
