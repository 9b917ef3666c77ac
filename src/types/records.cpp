/*
 * Converts the shared records to compact JSON and reads three of them back. Each writer appends to
 * the caller's string through an ObjectWriter chain, and the order of the calls in the chain is
 * the member order of the output. Within a chain, nullable keeps the key of an absent value and
 * omittable drops it, so swapping one for the other changes the format. The readers check the
 * value's shape first and then fill the members by position.
 */
#include "types/records.h"

namespace types {

using platform::Result;
using platform::json::ObjectWriter;
using platform::json::RecordReader;
using platform::json::Value;

void write_json(std::string& out, const PDFInfo& v) {
  ObjectWriter(out).field("path", v.path).nullable("title", v.title).nullable("page_count", v.page_count).end();
}

void write_json(std::string& out, const TextSegment& v) {
  ObjectWriter(out)
      .field("text", v.text)
      .nullable("font_size", v.font_size)
      .nullable("font_name", v.font_name)
      .nullable("is_bold", v.is_bold)
      .nullable("is_italic", v.is_italic)
      .end();
}

void write_json(std::string& out, const PDFPage& v) {
  ObjectWriter(out)
      .field("page_number", v.page_number)
      .field("text", v.text)
      .omittable("formatted_segments", v.formatted_segments)
      .end();
}

// With nothing known but 12 pages the output is {"title":null,"author":null,"total_pages":12}; the
// subject key disappears.
void write_json(std::string& out, const PDFMetadata& v) {
  ObjectWriter(out)
      .nullable("title", v.title)
      .nullable("author", v.author)
      .omittable("subject", v.subject)
      .field("total_pages", v.total_pages)
      .end();
}

void write_json(std::string& out, const CitationAuthor& v) {
  ObjectWriter(out)
      .field("display_name", v.display_name)
      .omittable("family_name", v.family_name)
      .omittable("given_name", v.given_name)
      .end();
}

// The caller places the opening brace, so no indentation is written before it. At depth 2 the
// members start after 2 * 3 = 6 blanks and the closing brace after 4. The depth must not be
// negative, since it is cast to an unsigned count.
void write_json_indented(std::string& out, const CitationAuthor& v, int depth) {
  auto pad = [&](int d) { out.append(static_cast<std::size_t>(2 * d), ' '); };
  auto member = [&](const char* key, const std::string& value, bool first) {
    if (!first) out += ',';
    out += '\n';
    pad(depth + 1);
    platform::json::write_string(out, key);
    out += ": ";
    platform::json::write_string(out, value);
  };
  out += '{';
  // This member is written unconditionally, so the optional ones after it can always put a comma
  // first.
  member("display_name", v.display_name, true);
  if (v.family_name) member("family_name", *v.family_name, false);
  if (v.given_name) member("given_name", *v.given_name, false);
  out += '\n';
  pad(depth);
  out += '}';
}

void write_json(std::string& out, const ImportResult& v) {
  ObjectWriter w(out);
  w.field("document_id", v.document_id)
      .field("title", v.title)
      .field("file_path", v.file_path)
      .field("total_pages", v.total_pages);
  // The chunks arrive already written.
  out += ",\"chunks\":";
  // The text is copied unchecked and must be one complete JSON array; an empty string becomes []
  // so that the key still has a value.
  out += v.chunks_json.empty() ? "[]" : v.chunks_json;
  w.nullable("abstract", v.abstract)
      .omittable("doi", v.doi)
      .omittable("cited_by_count", v.cited_by_count)
      .omittable("publication_date", v.publication_date)
      .omittable("journal", v.journal)
      .omittable("journal_field_percentile", v.journal_field_percentile)
      .omittable("journal_rank_in_library", v.journal_rank_in_library)
      .omittable("authors", v.authors)
      .omittable("publication_year", v.publication_year)
      .omittable("volume", v.volume)
      .omittable("pages", v.pages)
      .omittable("metadata_source", v.metadata_source)
      .omittable("match_confidence", v.match_confidence)
      .omittable("pmid", v.pmid)
      .omittable("pmcid", v.pmcid);
  // A plain vector has no absent state, so emptiness decides here, whereas an empty but present
  // authors list is still written.
  if (!v.mesh_terms.empty()) w.field("mesh_terms", v.mesh_terms);
  w.end();
}

ImportProgress ImportProgress::pending() {
  // The values are matched to the members by declaration order: stage, message, progress, current,
  // total.
  return ImportProgress{"pending", "Task created", 0.0f, std::nullopt, std::nullopt};
}

void write_json(std::string& out, const ImportProgress& v) {
  ObjectWriter(out)
      .field("stage", v.stage)
      .field("message", v.message)
      .field("progress", v.progress)
      .nullable("current", v.current)
      .nullable("total", v.total)
      .end();
}

// ------------------------------------------------------------------ readers

Result<TextSegment> decode_json(const Value& v, TextSegment*) {
  // The numbers passed to required and optional below are indexes into this name list, so both
  // must change together. The unnamed pointer parameter only selects the overload.
  RecordReader r("struct TextSegment", {"text", "font_size", "font_name", "is_bold", "is_italic"});
  VORELLE_TRY(r.read(v));
  TextSegment s;
  VORELLE_TRY(r.required(0, s.text));
  VORELLE_TRY(r.optional(1, s.font_size));
  VORELLE_TRY(r.optional(2, s.font_name));
  VORELLE_TRY(r.optional(3, s.is_bold));
  VORELLE_TRY(r.optional(4, s.is_italic));
  return s;
}

Result<PDFPage> decode_json(const Value& v, PDFPage*) {
  RecordReader r("struct PDFPage", {"page_number", "text", "formatted_segments"});
  VORELLE_TRY(r.read(v));
  PDFPage p;
  VORELLE_TRY(r.required(0, p.page_number));
  VORELLE_TRY(r.required(1, p.text));
  VORELLE_TRY(r.optional(2, p.formatted_segments));
  return p;
}

Result<CitationAuthor> decode_json(const Value& v, CitationAuthor*) {
  RecordReader r("struct CitationAuthor", {"display_name", "family_name", "given_name"});
  VORELLE_TRY(r.read(v));
  CitationAuthor a;
  VORELLE_TRY(r.required(0, a.display_name));
  VORELLE_TRY(r.optional(1, a.family_name));
  VORELLE_TRY(r.optional(2, a.given_name));
  return a;
}


// Malformed text and a wrongly shaped value both come back as errors. The text null succeeds with
// an empty optional, so callers have to test the result and then the optional inside it.
Result<std::optional<std::vector<CitationAuthor>>> read_citation_authors(std::string_view json_text) {
  auto v = platform::json::parse(json_text);
  if (!v) return v.take_error();
  return platform::json::decode<std::optional<std::vector<CitationAuthor>>>(*v);
}

}  // namespace types
