/*
 * Turns the JSON text of an OpenAlex answer into the plain records that the search and conversion
 * code works on. The two read functions at the end parse the whole text and decode the resulting
 * value into the type asked for; a failure at either step comes back as the error. Each
 * decode_json overload first lets a RecordReader take in the object, then fetches members by their
 * position in the name list given to that reader. The members of biblio go through
 * deserialize_opt_stringish instead, so numbers and strings both end up as text there.
 */
#include "scholarly/openalex/records.h"

#include "platform/text.h"

namespace scholarly::openalex::records {

using platform::Result;
using platform::json::RecordReader;
using platform::json::Value;

// Has no error result: a kind without a text form gives nothing, so an odd value costs one member
// and not the whole answer. The string " 12 " and the integer 12 both give "12".
std::optional<std::string> deserialize_opt_stringish(const Value& v) {
  std::string out;
  switch (v.kind()) {
    case Value::Kind::String: {
      std::string_view t = platform::text::trim(v.as_string());
      if (t.empty()) return std::nullopt;
      return std::string(t);
    }
    case Value::Kind::Int:
      return std::to_string(v.as_int());
    case Value::Kind::UInt:
      return std::to_string(v.as_uint());
    case Value::Kind::Float:
    case Value::Kind::Float32:
      platform::json::write_f64(out, v.as_double());
      return out;
    default:
      return std::nullopt;
  }
}

// The unnamed pointer carries no data; its type alone tells this overload from the others, which
// take the same value.
Result<OpenAlexSource> decode_json(const Value& v, OpenAlexSource*) {
  RecordReader r("struct OpenAlexSource", {"display_name"});
  VORELLE_TRY(r.read(v));
  OpenAlexSource out;
  // The number is the position in the name list above, so a name inserted in the middle shifts the
  // numbers of those after it.
  VORELLE_TRY(r.optional(0, out.display_name));
  return out;
}

Result<OpenAlexLocation> decode_json(const Value& v, OpenAlexLocation*) {
  RecordReader r("struct OpenAlexLocation", {"pdf_url", "landing_page_url", "source"});
  VORELLE_TRY(r.read(v));
  OpenAlexLocation out;
  VORELLE_TRY(r.optional(0, out.pdf_url));
  VORELLE_TRY(r.optional(1, out.landing_page_url));
  VORELLE_TRY(r.optional(2, out.source));
  return out;
}

Result<OpenAlexOpenAccess> decode_json(const Value& v, OpenAlexOpenAccess*) {
  RecordReader r("struct OpenAlexOpenAccess", {"is_oa", "oa_url"});
  VORELLE_TRY(r.read(v));
  OpenAlexOpenAccess out;
  VORELLE_TRY(r.optional(0, out.is_oa));
  VORELLE_TRY(r.optional(1, out.oa_url));
  return out;
}

Result<OpenAlexIds> decode_json(const Value& v, OpenAlexIds*) {
  RecordReader r("struct OpenAlexIds", {"openalex", "doi", "pmid", "pmcid"});
  VORELLE_TRY(r.read(v));
  OpenAlexIds out;
  VORELLE_TRY(r.optional(0, out.openalex));
  VORELLE_TRY(r.optional(1, out.doi));
  VORELLE_TRY(r.optional(2, out.pmid));
  VORELLE_TRY(r.optional(3, out.pmcid));
  return out;
}

Result<OpenAlexAuthorRaw> decode_json(const Value& v, OpenAlexAuthorRaw*) {
  RecordReader r("struct OpenAlexAuthorRaw", {"display_name"});
  VORELLE_TRY(r.read(v));
  OpenAlexAuthorRaw out;
  VORELLE_TRY(r.optional(0, out.display_name));
  return out;
}

Result<OpenAlexAuthorshipRaw> decode_json(const Value& v, OpenAlexAuthorshipRaw*) {
  RecordReader r("struct OpenAlexAuthorshipRaw", {"author"});
  VORELLE_TRY(r.read(v));
  OpenAlexAuthorshipRaw out;
  VORELLE_TRY(r.optional(0, out.author));
  return out;
}

Result<OpenAlexBiblioRaw> decode_json(const Value& v, OpenAlexBiblioRaw*) {
  RecordReader r("struct OpenAlexBiblioRaw", {"volume", "first_page", "last_page"});
  VORELLE_TRY(r.read(v));
  OpenAlexBiblioRaw out;
  // The slots stand in the order of the names given to the reader, because one index serves both;
  // names, slots and the bound of 3 must change together.
  std::optional<std::string>* slots[] = {&out.volume, &out.first_page, &out.last_page};
  for (std::size_t i = 0; i < 3; ++i)
    if (const Value* given = r.given(i)) *slots[i] = deserialize_opt_stringish(*given);
  return out;
}

Result<OpenAlexWorkRaw> decode_json(const Value& v, OpenAlexWorkRaw*) {
  RecordReader r("struct OpenAlexWorkRaw",
                 {"id", "doi", "title", "display_name", "cited_by_count", "publication_year", "abstract_inverted_index",
                  "primary_location", "best_oa_location", "open_access", "locations", "ids", "authorships", "biblio"});
  VORELLE_TRY(r.read(v));
  OpenAlexWorkRaw out;
  // Positions run from 0 to 13 in the order of the list above. Exchanging two of the same type,
  // such as title and display_name, would still compile and silently swap the values.
  VORELLE_TRY(r.optional(0, out.id));
  VORELLE_TRY(r.optional(1, out.doi));
  VORELLE_TRY(r.optional(2, out.title));
  VORELLE_TRY(r.optional(3, out.display_name));
  VORELLE_TRY(r.optional(4, out.cited_by_count));
  VORELLE_TRY(r.optional(5, out.publication_year));
  VORELLE_TRY(r.optional(6, out.abstract_inverted_index));
  VORELLE_TRY(r.optional(7, out.primary_location));
  VORELLE_TRY(r.optional(8, out.best_oa_location));
  VORELLE_TRY(r.optional(9, out.open_access));
  VORELLE_TRY(r.optional(10, out.locations));
  VORELLE_TRY(r.optional(11, out.ids));
  VORELLE_TRY(r.optional(12, out.authorships));
  VORELLE_TRY(r.optional(13, out.biblio));
  return out;
}

Result<OpenAlexWorksResponse> decode_json(const Value& v, OpenAlexWorksResponse*) {
  RecordReader r("struct OpenAlexWorksResponse", {"results"});
  VORELLE_TRY(r.read(v));
  OpenAlexWorksResponse out;
  // May stay absent after a successful read; the fetch functions of the search code turn that into
  // an empty list.
  VORELLE_TRY(r.optional(0, out.results));
  return out;
}

namespace {
// T appears only in the return type, so callers have to name it.
template <class T>
Result<T> read_whole(std::string_view text) {
  auto parsed = platform::json::parse(text);
  if (!parsed) return parsed.take_error();
  return platform::json::decode<T>(*parsed);
}
}  // namespace

Result<OpenAlexWorksResponse> read_works_response(std::string_view text) {
  return read_whole<OpenAlexWorksResponse>(text);
}

// Expects a bare work object, the shape used for a lookup by work id, whereas read_works_response
// looks for the works inside "results".
Result<OpenAlexWorkRaw> read_work(std::string_view text) { return read_whole<OpenAlexWorkRaw>(text); }

}  // namespace scholarly::openalex::records
