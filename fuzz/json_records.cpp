// The JSON reader and the records read from outside (the front end's
// arguments, info.json, the import logs, stored citation states): no input
// may crash them, and whatever they accept must write back to text that
// reads again to the same thing.
//
// Checks on each input:
// - parse and parse_with_position agree on whether the text is JSON;
// - the compact writing of a parsed value parses again and is a fixed point
//   (the pretty and sorted writings read back to the same value);
// - a record that decodes writes JSON that parses and, when that decodes
//   again, writes the same bytes;
// - the info.json readers agree: the listing's quick pass answers as the full
//   reading, and a summary map written out reads back to the same map.

#include <string>
#include <string_view>

#include "chunking/chunking.h"
#include "settings/config.h"
#include "library/import_state.h"
#include "library/info_json.h"
#include "library/metadata.h"
#include "fuzz_support.h"
#include "platform/json.h"
#include "stories_db/citations.h"
#include "stories_db/workspace.h"
#include "types/records.h"
#include "vector_db/vector_chunk.h"

namespace json = platform::json;
using fuzz_support::check;

namespace {

template <class T>
void decode_and_rewrite(const json::Value& v) {
  auto decoded = json::decode<T>(v);
  if (!decoded) return;
  if constexpr (json::JsonRecordWriter<T>) {
    std::string once = json::to_json(*decoded);
    auto reread = json::parse(once);
    check(reread.ok(), "a decoded record writes text that does not parse");
    // A value may be accepted in a form the writer cannot repeat (a number
    // beyond a float's range is written as null): only what decodes again
    // must be stable.
    auto again = json::decode<T>(*reread);
    if (again) check(json::to_json(*again) == once, "a record does not write back to the same bytes");
  }
}

void json_value(std::string_view text) {
  auto v = json::parse(text);
  auto positioned = json::parse_with_position(text);
  check(v.ok() == positioned.ok(), "parse and parse_with_position disagree");
  if (!v) return;

  std::string once = json::to_compact(*v);
  auto again = json::parse(once);
  check(again.ok(), "the compact writing does not parse");
  check(json::to_compact(*again) == once, "the compact writing is not a fixed point");

  auto pretty = json::parse(json::to_pretty(*v));
  check(pretty && json::to_compact(*pretty) == once, "the pretty writing reads back differently");
  auto sorted = json::parse(json::to_pretty_sorted(*v));
  check(sorted && json::to_compact(*sorted) == json::to_compact_sorted(*v),
        "the sorted writing reads back differently");

  decode_and_rewrite<types::PDFPage>(*v);
  decode_and_rewrite<types::TextSegment>(*v);
  decode_and_rewrite<types::CitationAuthor>(*v);
  decode_and_rewrite<chunking::Chunk>(*v);
  decode_and_rewrite<chunking::ChunkingOptions>(*v);
  decode_and_rewrite<vector_db::VectorChunk>(*v);
  decode_and_rewrite<stories_db::StoryCitationState>(*v);
  decode_and_rewrite<stories_db::workspace::VersionPayload>(*v);
  decode_and_rewrite<library::info_json::DocumentSummary>(*v);
  decode_and_rewrite<library::import_state::FailedImportPdfLog>(*v);
  decode_and_rewrite<library::import_state::DuplicateImportPdfLog>(*v);
  decode_and_rewrite<std::map<std::string, library::metadata::HistoryKeywordEntry>>(*v);
  decode_and_rewrite<library::metadata::DomainLabelsEntry>(*v);
  decode_and_rewrite<settings::AppConfig>(*v);
  decode_and_rewrite<std::vector<types::PDFPage>>(*v);
}

void summary_files(std::string_view text) {
  namespace info = library::info_json;
  auto full = info::parse_listing_summaries(text);
  auto quick = info::ListingSummaries::read(text);
  check(full.ok() == quick.ok(), "the listing's quick pass and its full reading disagree");
  if (full) {
    for (const auto& [key, summary] : *full) {
      auto found = quick->find(key);
      check(found.has_value() && *found == summary, "the quick pass finds another summary");
    }
  }

  auto map = info::parse_summary_map(text);
  if (map) {
    auto reread = info::parse_summary_map(info::summary_map_json(*map));
    check(reread && *reread == *map, "a summary map does not read back from its own writing");
  }
  (void)info::parse_title_abstract_summaries(text);
  (void)types::read_citation_authors(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz_support::text(data, size);
  json_value(text);
  summary_files(text);
  return 0;
}
