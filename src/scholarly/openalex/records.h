#pragma once
// OpenAlex works as the OpenAlex REST interface and the hosted search proxy
// send them, reduced to the members the system reads. Every member is
// optional (missing and null alike read as absent); members not named here
// are skipped whatever they hold. A named member given twice in one object,
// a value of the wrong type or a null entry of a list makes the whole answer
// unreadable, except the members of `biblio`, which accept any value.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace scholarly::openalex::records {

struct OpenAlexSource {
  std::optional<std::string> display_name;
};

struct OpenAlexLocation {
  std::optional<std::string> pdf_url;
  std::optional<std::string> landing_page_url;
  std::optional<OpenAlexSource> source;
};

struct OpenAlexOpenAccess {
  std::optional<bool> is_oa;
  std::optional<std::string> oa_url;
};

struct OpenAlexIds {
  std::optional<std::string> openalex;
  std::optional<std::string> doi;
  std::optional<std::string> pmid;
  std::optional<std::string> pmcid;
};

struct OpenAlexAuthorRaw {
  std::optional<std::string> display_name;
};

struct OpenAlexAuthorshipRaw {
  std::optional<OpenAlexAuthorRaw> author;
};

// Each member read by deserialize_opt_stringish.
struct OpenAlexBiblioRaw {
  std::optional<std::string> volume;
  std::optional<std::string> first_page;
  std::optional<std::string> last_page;
};

struct OpenAlexWorkRaw {
  std::optional<std::string> id;
  std::optional<std::string> doi;
  std::optional<std::string> title;
  std::optional<std::string> display_name;
  std::optional<std::uint64_t> cited_by_count;
  std::optional<std::int32_t> publication_year;
  // word -> positions
  std::optional<std::map<std::string, std::vector<std::uint64_t>>> abstract_inverted_index;
  std::optional<OpenAlexLocation> primary_location;
  std::optional<OpenAlexLocation> best_oa_location;
  std::optional<OpenAlexOpenAccess> open_access;
  std::optional<std::vector<OpenAlexLocation>> locations;
  std::optional<OpenAlexIds> ids;
  std::optional<std::vector<OpenAlexAuthorshipRaw>> authorships;
  std::optional<OpenAlexBiblioRaw> biblio;
};

struct OpenAlexWorksResponse {
  // Absent or null: no works.
  std::optional<std::vector<OpenAlexWorkRaw>> results;
};

// A lenient text: null, true, false, arrays and objects give nothing; a
// string gives itself trimmed (nothing when blank); a number gives its
// number text (integers as plain digits).
std::optional<std::string> deserialize_opt_stringish(const platform::json::Value& v);

platform::Result<OpenAlexSource> decode_json(const platform::json::Value& v, OpenAlexSource*);
platform::Result<OpenAlexLocation> decode_json(const platform::json::Value& v, OpenAlexLocation*);
platform::Result<OpenAlexOpenAccess> decode_json(const platform::json::Value& v, OpenAlexOpenAccess*);
platform::Result<OpenAlexIds> decode_json(const platform::json::Value& v, OpenAlexIds*);
platform::Result<OpenAlexAuthorRaw> decode_json(const platform::json::Value& v, OpenAlexAuthorRaw*);
platform::Result<OpenAlexAuthorshipRaw> decode_json(const platform::json::Value& v, OpenAlexAuthorshipRaw*);
platform::Result<OpenAlexBiblioRaw> decode_json(const platform::json::Value& v, OpenAlexBiblioRaw*);
platform::Result<OpenAlexWorkRaw> decode_json(const platform::json::Value& v, OpenAlexWorkRaw*);
platform::Result<OpenAlexWorksResponse> decode_json(const platform::json::Value& v, OpenAlexWorksResponse*);

// The whole text of an answer: one JSON value, white space around it
// allowed. Errors: the JSON reader's message.
platform::Result<OpenAlexWorksResponse> read_works_response(std::string_view text);
platform::Result<OpenAlexWorkRaw> read_work(std::string_view text);

}  // namespace scholarly::openalex::records
