#pragma once
// The grammar checker's commands: `gec_check_paragraph` checks one paragraph
// of the user's document sentence by sentence and answers the corrections as
// editor spans, reporting the spans found so far in "gec-check-progress"
// events; `cancel_gec_check` stops the check in progress. Each new check
// also stops the one before it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "writing_assistant/gec_span_postprocess.h"

namespace app {
class AppHandle;
}

namespace writing_assistant {

using gec_span_postprocess::GrammarSpanJson;

inline constexpr const char* kProgressEvent = "gec-check-progress";
// Longer paragraphs (in UTF-16 units) are not checked.
inline constexpr std::size_t kMaxTextUtf16Units = 500000;

// The most bytes of payload that the progress events of one check carry in
// all: 16 KiB and four times the paragraph's UTF-8 bytes. Every event
// repeats all the spans found so far, so without a bound a paragraph of
// thousands of sentences would send the square of its spans. An event that
// would pass the budget is not sent, nor is any after it; the check's
// answer still carries every span.
inline constexpr std::size_t progress_event_budget(std::size_t paragraph_bytes) {
  return 16384 + 4 * paragraph_bytes;
}

struct GecCheckArgs {
  std::string text;
  std::string mode;  // carried along; changes nothing
  std::optional<std::vector<std::uint64_t>> paragraph_line_indices;
};

// {"shortCircuit":"empty_text"|"text_too_long"|null,"spanCount":N}
struct GecDebugJson {
  std::optional<std::string> short_circuit;
  std::size_t span_count = 0;
};
void write_json(std::string& out, const GecDebugJson& debug);

// {"spans":[…],"debug":{…}}
struct GecCheckResponse {
  std::vector<GrammarSpanJson> spans;
  GecDebugJson debug;
};
void write_json(std::string& out, const GecCheckResponse& response);

// {"requestId":…,"progressSeq":N,"spans":[…]}
struct GecCheckProgressPayload {
  std::string request_id;
  std::uint32_t progress_seq = 0;
  std::vector<GrammarSpanJson> spans;
};
void write_json(std::string& out, const GecCheckProgressPayload& payload);

// Where progress goes: the event's payload as compact JSON, and the id the
// events carry.
struct ProgressTarget {
  std::function<void(const std::string& payload_json)> send;
  std::string request_id;
};

// The sentences of one line, as views into it. A sentence ends after a run
// of terminators (. ! ? ; … and their CJK forms) and the closing quotes and
// brackets after it, when white space (skipped) or a CJK character follows;
// a letter or digit right after the run starts nothing (3.14). Each sentence
// keeps its closers and trailing space; there is no abbreviation list.
std::vector<std::string_view> split_sentences(std::string_view line);

// The check itself, on a blocking worker thread: lines split at line feeds,
// the selected ones (`paragraph_line_indices`; none or only unknown indices
// mean all) cut into sentences, each sentence corrected, diffed and
// filtered. Progress events need a target and at most one selected line;
// `progress_seq` counts the sentences the engine answered. Fails with "GEC
// check cancelled" as soon as `ticket` is no longer the newest.
platform::Result<GecCheckResponse> check_paragraph_sync(const GecCheckArgs& args,
                                                        const std::optional<ProgressTarget>& progress,
                                                        std::uint32_t& progress_seq, std::uint64_t ticket);

// The commands.
platform::Result<GecCheckResponse> gec_check_paragraph(app::AppHandle app, std::string text, std::string mode,
                                                       std::optional<std::string> request_id,
                                                       std::optional<std::vector<std::uint64_t>> paragraph_line_indices);
platform::Result<void> cancel_gec_check();

}  // namespace writing_assistant
