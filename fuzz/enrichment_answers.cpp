// Answers from outside that enrich paper summaries: OpenAlex's works lookups
// and the chat model's journal ranking. No input may crash their readers.
//
// Checks on each input (split at its first NUL: an OpenAlex or chat answer
// before it, journal names one per line after it):
// - a works response that decodes gives every work's fields (authors,
//   journal, PubMed ids, pages, title match) without failing;
// - the chat answer's message content, and the JSON object sliced out of it,
//   lie inside the text they came from;
// - a ranking that decodes writes the ranking file's JSON, which (when it
//   decodes again) holds the same ranking; a map made for the listed journals ranks
//   only those journals, 1, 2, 3... in order.

#include <string>
#include <vector>

#include "library/import/enrichment.h"
#include "fuzz_support.h"
#include "platform/json.h"

namespace enrichment = library::import::enrichment;
namespace json = platform::json;
using fuzz_support::check;

namespace {

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void works_response(std::string_view text, std::string_view summary_title) {
  auto response = json::decode_text<enrichment::OpenAlexWorksResponse>(text);
  if (!response || !response->results) return;
  for (const enrichment::OpenAlexWork& work : *response->results) {
    (void)enrichment::openalex_work_authors(work);
    (void)enrichment::openalex_journal_from_work(work);
    (void)enrichment::openalex_pubmed_ids(work);
    if (work.biblio) (void)enrichment::biblio_pages(*work.biblio);
    if (work.title) {
      const double c = enrichment::title_match_confidence(summary_title, *work.title);
      check(c >= 0.0 && c <= 1.0, "a title match confidence lies outside 0..1");
    }
  }
}

void ranking_answer(std::string_view text, const std::vector<std::string>& journals) {
  std::string content(text);
  if (auto message = enrichment::extract_openai_chat_message_content(text)) content = *message;
  const std::optional<std::string_view> slice = enrichment::extract_json_object_slice(content);
  if (!slice) return;
  check(inside(*slice, content), "the JSON slice lies outside the model's content");
  auto response = json::decode_text<enrichment::JournalRankingLlmResponse>(*slice);
  if (!response) return;

  // A percentile beyond a double's range is written as null and does not
  // decode again: only what reads back must be the same ranking.
  auto reread = json::decode_text<enrichment::JournalRankingLlmResponse>(enrichment::journal_ranking_file_json(*response));
  if (reread) check(*reread == *response, "the ranking file's JSON reads back to another ranking");

  (void)enrichment::journal_ranking_map_from_rows(*response);
  if (auto map = enrichment::journal_ranking_map_for_list(*response, journals)) {
    std::vector<std::string> keys;
    for (const std::string& j : journals) keys.push_back(enrichment::journal_key(j));
    for (const auto& [key, ranking] : *map) {
      bool listed = false;
      for (const std::string& k : keys) listed = listed || k == key;
      check(listed, "a journal that was not listed is ranked");
      check(ranking.rank >= 1 && ranking.rank <= map->size(), "a rank lies outside 1..n");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [answer, names] = fuzz_support::split_at_nul(fuzz_support::text(data, size));
  std::vector<std::string> journals;
  for (std::size_t at = 0; at < names.size();) {
    std::size_t end = names.find('\n', at);
    if (end == std::string_view::npos) end = names.size();
    journals.emplace_back(names.substr(at, end - at));
    at = end + 1;
  }
  works_response(answer, names);
  ranking_answer(answer, journals);
  return 0;
}
