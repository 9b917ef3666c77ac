// The journal ranking of a library's paper summaries: one chat request rates
// all distinct journals of the library, or the demo library's ranking file
// does when it covers them.

#include <algorithm>
#include <cstdlib>

#include "llm/openai_compat/llm_stream.h"
#include "library/import/enrichment.h"
#include "library/template_marks.h"
#include "scholarly/settings.h"
#include "platform/dotenv.h"
#include "platform/fs.h"
#include "platform/test_seam.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "utils/atomic_write.h"
#include "vector_db/side_files.h"
#include "vector_db/vector_db.h"

namespace library::import::enrichment {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;
using platform::json::Object;
using platform::json::RecordReader;
using platform::json::Value;

namespace {

// Used when JOURNAL_RANKING_MODEL gives no value. It is not one of the two ids that
// journal_ranking_request_body() treats specially, so the default request takes the branch with
// max_tokens.
constexpr const char* kDefaultRankingModel = "moonshot-v1-8k-vision-preview";
// The hosted language-model proxy, the last choice of chat base URL.
constexpr std::string_view kHostedLlmProxy = "https://api.vorelle.app";
constexpr const char* kDemoLibrary = "template-chemistry";
constexpr const char* kRankingFile = "journal_rankings.json";

using DemoCheck = std::function<bool(const fs::path&, const std::string&)>;
// Created once and never freed, so the seam can still be reached while static objects are being
// destroyed.
platform::TestSeam<DemoCheck>& demo_check_seam() {
  static auto* s = new platform::TestSeam<DemoCheck>();
  return *s;
}

// Whether the first-run content has installed the demo library (its shipped
// paper is in the data directory's template copy); tests may answer instead.
bool is_bundled_demo_library(const fs::path& app_data_dir, const std::string& library_name) {
  DemoCheck check = demo_check_seam().visit([](const DemoCheck& f) { return f; }, DemoCheck());
  if (check) return check(app_data_dir, library_name);
  return library::template_marks::is_bundled_demo_library(app_data_dir, library_name);
}

void line(const std::string& text) { scholarly::settings::diagnostic("[JournalRanking] " + text); }

// Logs a failure that ends the run and answers the same text. The log tag is added only by line(),
// so the caller receives the message without it.
Result<void> stop(const std::string& text) {
  line(text);
  return err(text);
}

// Gives the value exactly as set, even when it is empty or blank. The test for being defined comes
// first because getenv() answers null for an unset name, from which no std::string may be built.
std::optional<std::string> raw_setting(const char* name) {
  if (!platform::dotenv::is_defined(name)) return std::nullopt;
  return std::string(std::getenv(name));
}

// Building the list through the JSON writer escapes quotes and backslashes, so a journal name
// containing them cannot break the array placed in the prompt.
std::string json_array_of(const std::vector<std::string>& names) {
  Value list = Value::array();
  for (const auto& n : names) list.push(Value(n));
  return platform::json::to_compact(list);
}

}  // namespace

// ------------------------------------------------------------ records

Result<JournalRankingLlmRow> decode_json(const Value& v, JournalRankingLlmRow*) {
  // All three members are required, so a single incomplete row makes the whole answer fail to
  // decode. For the stored ranking file that means the model is asked; for the model's answer it
  // ends the run with an error.
  RecordReader r("struct JournalRankingLlmRow", {"name", "field_percentile", "library_rank"});
  VORELLE_TRY(r.read(v));
  JournalRankingLlmRow out;
  VORELLE_TRY(r.required(0, out.name));
  VORELLE_TRY(r.required(1, out.field_percentile));
  VORELLE_TRY(r.required(2, out.library_rank));
  return out;
}

Result<JournalRankingLlmResponse> decode_json(const Value& v, JournalRankingLlmResponse*) {
  RecordReader r("struct JournalRankingLlmResponse", {"journals"});
  VORELLE_TRY(r.read(v));
  JournalRankingLlmResponse out;
  VORELLE_TRY(r.required(0, out.journals));
  return out;
}

// The member names must stay those that the decoders above require, because applied_ranking_file()
// reads this text back through them. Rows are written as the model gave them; clamping and
// skipping happen only when a map is built.
std::string journal_ranking_file_json(const JournalRankingLlmResponse& response) {
  Value rows = Value::array();
  for (const auto& row : response.journals) {
    Object o;
    o.emplace_back("name", Value(row.name));
    o.emplace_back("field_percentile", Value(row.field_percentile));
    o.emplace_back("library_rank", Value(row.library_rank));
    rows.push(Value(std::move(o)));
  }
  Object top;
  top.emplace_back("journals", std::move(rows));
  return platform::json::to_pretty(Value(std::move(top)));
}

// ------------------------------------------------------------ ranking maps

std::string journal_key(std::string_view name) {
  // The one form in which journal names are compared: " Nature " and "NATURE" both give "nature".
  // The maps are filled and searched through this function, so a lookup with a raw name would
  // miss.
  return platform::unicode::to_lower_in_context(platform::text::trim(name));
}

std::vector<std::string> journal_list(const SummaryMap& summaries) {
  std::vector<std::string> out;
  for (const auto& [key, s] : summaries) {
    if (!s.journal) continue;
    std::string_view name = platform::text::trim(*s.journal);
    if (!name.empty()) out.emplace_back(name);
  }
  // Sorting has to come before unique(), which removes only neighbouring duplicates. It also makes
  // the list independent of the order of the summaries. Names that differ in case remain separate
  // entries here, as the prompt asks the model to echo each spelling.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Turns rows into a map by journal key, keeping the ranks as given. When two rows share a key the
// later one wins.
JournalRankingMap journal_ranking_map_from_rows(const JournalRankingLlmResponse& response) {
  JournalRankingMap out;
  for (const auto& row : response.journals) {
    std::string key = journal_key(row.name);
    // A row without a name or with rank 0 cannot be placed among the others.
    if (key.empty() || row.library_rank == 0) continue;
    // Percentiles outside the range are pulled to its nearest end, so 1.3 is stored as 1.0 and
    // -0.2 as 0.0.
    out.insert_or_assign(std::move(key), JournalRanking{std::clamp(row.field_percentile, 0.0, 1.0), row.library_rank});
  }
  return out;
}

// Fits a ranking made for some list of journals to the journals present now. It is all or nothing:
// one journal without a row gives no map, because a partial ranking could not place that journal
// among the others.
std::optional<JournalRankingMap> journal_ranking_map_for_list(const JournalRankingLlmResponse& response,
                                                              const std::vector<std::string>& journals) {
  const JournalRankingMap rows = journal_ranking_map_from_rows(response);
  // Names that differ only in letter case share one key and one place.
  std::vector<std::pair<std::string, JournalRanking>> found;
  for (const auto& name : journals) {
    std::string key = journal_key(name);
    auto it = rows.find(key);
    if (it == rows.end()) return std::nullopt;  // the file does not cover this library
    if (std::none_of(found.begin(), found.end(), [&](const auto& f) { return f.first == key; }))
      found.emplace_back(std::move(key), it->second);
  }
  // Equal ranks are ordered by key, which keeps the result the same from run to run.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.second.rank != b.second.rank) return a.second.rank < b.second.rank;
    return a.first < b.first;
  });
  // Ranks are renumbered without gaps. If the library holds three journals that the file ranks 2,
  // 5 and 9, they become 1, 2 and 3, while their percentiles are carried over unchanged.
  JournalRankingMap out;
  std::uint32_t place = 0;
  for (auto& [key, ranking] : found) out.emplace(std::move(key), JournalRanking{ranking.percentile, ++place});
  return out;
}

// Answers how many summaries were given a ranking, which may exceed the number of journals since
// several papers can share one. Summaries without a journal, or whose journal is not in the map,
// keep whatever they had.
std::size_t apply_journal_ranking_map(SummaryMap& summaries, const JournalRankingMap& map) {
  if (map.empty()) return 0;
  std::size_t set = 0;
  for (auto& [key, s] : summaries) {
    if (!s.journal) continue;
    auto it = map.find(journal_key(*s.journal));
    if (it == map.end()) continue;
    s.journal_field_percentile = it->second.percentile;
    s.journal_rank_in_library = it->second.rank;
    ++set;
  }
  return set;
}

Result<std::size_t> write_journal_ranked_summaries(const std::string& library_name, const fs::path& info_path,
                                                   const JournalRankingMap& map, bool write_when_none_set) {
  std::size_t set = 0;
  auto failed = library::info_json::rewrite_existing_summaries(library_name, info_path, [&](SummaryMap& now) {
    // The count leaves the callback through the captured variable. The callback's answer decides
    // whether the file is written: with write_when_none_set false, a map that matches no summary
    // leaves info.json as it is.
    set = apply_journal_ranking_map(now, map);
    return set > 0 || write_when_none_set;
  });
  if (failed) return err(failed_summary_file_text(*failed));
  return set;
}

// ------------------------------------------------------------ settings

std::string journal_ranking_chat_model() {
  return platform::dotenv::setting("JOURNAL_RANKING_MODEL").value_or(kDefaultRankingModel);
}

// Picks the chat base URL from the most specific setting to the most general. A direct Kimi URL is
// used as it is, a proxy base gets "/kimi" appended, and the hosted proxy serves when none of the
// four names yields a value.
std::string resolve_kimi_base_url_for_side_effects() {
  for (const char* name : {"VITE_KIMI_BASE_URL", "KIMI_BASE_URL"}) {
    if (auto v = platform::dotenv::setting(name)) return *v;
  }
  for (const char* name : {"VITE_VORELLE_LLM_BASE", "VORELLE_LLM_BASE"}) {
    auto v = raw_setting(name);
    if (!v) continue;
    // Trailing slashes are removed so that the joined path has just one, and a base ending in "//"
    // works like one without. A value that is empty or only slashes counts as not set, and the
    // next name is tried.
    std::string_view base = *v;
    while (base.ends_with('/')) base.remove_suffix(1);
    if (!base.empty()) return std::string(base) + "/kimi";
  }
  return std::string(kHostedLlmProxy) + "/api/llm/kimi";
}

// A path is given only for the demo library, and only once it is installed as the bundled one. For
// other libraries the result is empty, so the run neither reads nor writes a ranking file for
// them.
std::optional<fs::path> bundled_demo_journal_ranking_cache_path(const std::string& library_name) {
  if (library_name != kDemoLibrary) return std::nullopt;
  auto app = app::get_app_data_dir();
  if (!app || !is_bundled_demo_library(*app, library_name)) return std::nullopt;
  auto dir = vector_db::get_library_data_dir(library_name);
  if (!dir) return std::nullopt;
  return *dir / kRankingFile;
}

// ------------------------------------------------------------ the request

std::string journal_ranking_prompt(const std::vector<std::string>& journals) {
  // The number of names is stated in the prompt both as the upper end of library_rank and as the
  // size of the permutation, so it has to come from the same list that is appended at the end. The
  // caller returns early for an empty list, so it is at least 1.
  const std::string n = std::to_string(journals.size());
  return "You are a scholarly publishing assistant. The user has a personal PDF library. Below is a JSON array of "
         "distinct academic journal or venue names (strings) appearing in their library metadata.\n"
         "\n"
         "For EACH name, estimate:\n"
         "1) field_percentile: a number in [0.0, 1.0] meaning how strong this venue is **within its typical research "
         "field** (1.0 = top-tier / most selective in that field, 0.0 = weakest). This is a rough consensus "
         "estimate, not exact metrics.\n"
         "2) library_rank: an integer from 1 to " +
         n +
         " where **1 = highest prestige among ONLY the names in this list** (relative ranking for this user's "
         "set).\n"
         "\n"
         "Rules:\n"
         "- Echo each \"name\" exactly as given in the input array (same spelling and casing).\n"
         "- Every input name must appear exactly once in the output.\n"
         "- library_rank must be a permutation of 1..=" +
         n +
         " (no ties).\n"
         "\n"
         "Return STRICT JSON only, no markdown:\n"
         "{\"journals\":[{\"name\":\"...\",\"field_percentile\":0.0,\"library_rank\":1}]}\n"
         "\n"
         "Input journal names (JSON array):\n" +
         json_array_of(journals);
}

Value journal_ranking_request_body(const std::string& model, const std::string& prompt) {
  // Trimming and lowering serve only this comparison: " Kimi-K2.5 " selects the special branch,
  // but the model is sent as it was configured.
  const std::string id = platform::text::ascii_lower(platform::text::trim(model));
  const bool k2 = id == "kimi-k2.5" || id == "kimi-k2.6";
  Object message;
  message.emplace_back("role", Value("user"));
  message.emplace_back("content", Value(prompt));
  Value messages = Value::array();
  messages.push(Value(std::move(message)));
  Object json_object;
  json_object.emplace_back("type", Value("json_object"));

  Object body;
  body.reserve(11);
  body.emplace_back("model", Value(model));
  body.emplace_back("messages", std::move(messages));
  body.emplace_back("response_format", Value(std::move(json_object)));
  // The two groups of models take the token limit under different names, and the listed ids are
  // also sent with thinking disabled and fixed sampling values. A new id that needs this form must
  // be added to the comparison above.
  if (k2) {
    Object disabled;
    disabled.emplace_back("type", Value("disabled"));
    body.emplace_back("max_completion_tokens", Value(4000));
    body.emplace_back("temperature", Value(0.6));
    body.emplace_back("thinking", Value(std::move(disabled)));
    body.emplace_back("top_p", Value(0.95));
    body.emplace_back("n", Value(1));
    body.emplace_back("presence_penalty", Value(0.0));
    body.emplace_back("frequency_penalty", Value(0.0));
  } else {
    body.emplace_back("max_tokens", Value(4000));
    body.emplace_back("temperature", Value(0.2));
  }
  return Value(std::move(body));
}

Result<std::string> extract_openai_chat_message_content(std::string_view body) {
  auto parsed = platform::json::parse(body);
  if (!parsed) return err("Parse LLM response JSON: " + parsed.error());
  // The pointer stays null unless each level has the expected type, so one check at the end covers
  // a missing choice, a missing message and a content that is not a string. It points into the
  // parsed value, which therefore has to outlive it.
  const Value* content = nullptr;
  if (const Value* choices = parsed->is_object() ? parsed->find("choices") : nullptr;
      choices && choices->is_array() && !choices->as_array().empty()) {
    const Value& first = choices->as_array().front();
    if (const Value* message = first.is_object() ? first.find("message") : nullptr; message && message->is_object())
      content = message->find("content");
  }
  if (content == nullptr || !content->is_string()) return err("Missing choices[0].message.content in LLM response");
  return content->as_string();
}

// Cuts from the first opening to the last closing brace, which drops a code fence or a sentence
// around the object: from "Here: {\"a\":1} done" it keeps {"a":1}. The braces are not matched up,
// so invalid text in between shows up only when the slice is decoded. The view refers to the
// caller's text.
std::optional<std::string_view> extract_json_object_slice(std::string_view text) {
  const std::size_t open = text.find('{');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.rfind('}');
  if (close == std::string_view::npos || close < open) return std::nullopt;
  return text.substr(open, close - open + 1);
}

// ------------------------------------------------------------ the run

namespace {

// Only "1" and "true" in any letter case switch the ranking off. The value is not trimmed, and
// others such as "0" or "yes" leave it on.
bool ranking_switched_off() {
  const char* v = std::getenv("SKIP_JOURNAL_RANKING_LLM");
  if (v == nullptr) return false;
  const std::string_view value = v;
  return value == "1" || platform::text::ascii_lower(value) == "true";
}

// The demo library's ranking file applied, when it covers every journal and
// sets at least one summary. Its failures only mean that the model is asked.
bool applied_ranking_file(const std::string& library_name, const fs::path& info_path, const fs::path& file,
                          const std::vector<std::string>& journals) {
  auto text = platform::fs::read_text_file(file, vector_db::side_files::kMaxBytes);
  if (!text) return false;
  auto stored = platform::json::decode_text<JournalRankingLlmResponse>(*text);
  if (!stored) return false;
  // The stored rows are fitted to the present journals and not used directly, so a file that no
  // longer covers the library is refused and the model is asked afresh.
  std::optional<JournalRankingMap> map = journal_ranking_map_for_list(*stored, journals);
  if (!map) return false;
  // With false, a map that matches no summary leaves the file untouched, and the run goes on to
  // the model.
  auto set = write_journal_ranked_summaries(library_name, info_path, *map, false);
  if (!set) {
    line(set.error());
    return false;
  }
  if (*set == 0) return false;
  line("Applied cached rankings for library " + platform::fs::debug_quote(library_name) + " to " +
       std::to_string(*set) + " entries; skipped LLM");
  return true;
}

}  // namespace

Result<void> enrich_info_journal_rankings_llm(const std::string& library_name, const fs::path& info_path,
                                              bool after_import) {
  const std::string quoted_library = platform::fs::debug_quote(library_name);
  // Tested before anything is read, so a switched-off ranking costs no file access and counts as
  // success.
  if (ranking_switched_off()) {
    line("SKIP_JOURNAL_RANKING_LLM set, skipping for library " + quoted_library);
    return {};
  }
  const std::string base_url = resolve_kimi_base_url_for_side_effects();

  const std::string no_journals = "No journal fields in info.json, skipping library " + quoted_library;
  // Most libraries name no journal (none without an OpenAlex key): a look at
  // the text says so without reading every summary.
  if (after_import && !library::info_json::may_name_journals(info_path)) {
    line(no_journals);
    return {};
  }
  library::info_json::SummaryFileReading read = library::info_json::read_summary_file(info_path);
  if (read.error) return stop(failed_summary_file_text(*read.error));
  const std::vector<std::string> journals = journal_list(read.summaries);
  if (journals.empty()) {
    line(no_journals);
    return {};
  }

  const std::optional<fs::path> ranking_file = bundled_demo_journal_ranking_cache_path(library_name);
  // Success here ends the run without a request. Every failure of the ranking file falls through
  // to the model.
  if (ranking_file && applied_ranking_file(library_name, info_path, *ranking_file, journals)) return {};

  const std::string model = journal_ranking_chat_model();
  const Value body = journal_ranking_request_body(model, journal_ranking_prompt(journals));
  line("LLM ranking for library " + quoted_library + " (" + std::to_string(journals.size()) + " distinct journals)");
  // The answer passes through three stages, each of which can end the run before a summary is
  // changed: the chat envelope, the JSON object within the message, and the ranking rows in that
  // object.
  auto answer = llm::openai_compat::llm_stream::llm_openai_chat_request(base_url, body, std::nullopt, std::nullopt,
                                                                        std::nullopt);
  if (!answer) return stop("LLM request failed: " + answer.error());
  auto content = extract_openai_chat_message_content(*answer);
  if (!content) return stop(content.error());
  // The slice is a view into the content string, so that string must stay alive until decoding and
  // the error message below are done with it.
  std::optional<std::string_view> slice = extract_json_object_slice(*content);
  if (!slice) return stop("No JSON object in model content: " + scholarly::settings::first_chars(*content, 400));
  auto response = platform::json::decode_text<JournalRankingLlmResponse>(*slice);
  if (!response) {
    return stop("Parse model JSON failed: " + response.error() + " \u2014 snippet: " +
                scholarly::settings::first_chars(*slice, 500));
  }

  // The answer is stored before it is applied, so a later run for the demo library can do without
  // the model. Failing to store it is only logged, as the rankings at hand can still be written.
  if (ranking_file) {
    std::error_code ignored;
    fs::create_directories(ranking_file->parent_path(), ignored);
    if (auto r = utils::atomic_write::atomic_write(*ranking_file, journal_ranking_file_json(*response)); !r)
      line("Failed to persist ranking cache: " + r.error());
  }

  // Unlike a stored file, a fresh answer need not cover every journal: the rows that are usable
  // are applied with the model's own ranks, without renumbering. Passing true has info.json
  // written even when no row matches a summary.
  const JournalRankingMap map = journal_ranking_map_from_rows(*response);
  auto set = write_journal_ranked_summaries(library_name, info_path, map, true);
  if (!set) return stop(set.error());
  line("Wrote journal_field_percentile / journal_rank_in_library for " + std::to_string(*set) + " entries (" +
       std::to_string(map.size()) + " journal keys matched)");
  return {};
}

namespace testing {
void set_demo_library_check(DemoCheck check) { demo_check_seam().set(std::move(check)); }
void reset_demo_library_check() { demo_check_seam().clear(); }
}  // namespace testing

}  // namespace library::import::enrichment
