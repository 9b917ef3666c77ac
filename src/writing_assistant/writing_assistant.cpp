/*
 * Turns a paragraph into editor spans: the command draws a ticket and runs the check on a blocking
 * thread, where lines and then sentences go through correction, rewrite test, diff and filter into
 * one span builder. Sentences are cut at byte offsets, while positions in the text are counted in
 * UTF-16 units, so the two must not be mixed. The shared ticket counter is the stop signal: a
 * check goes on only while the counter still holds its own number.
 */
#include "writing_assistant/writing_assistant.h"

#include <set>

#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "app/events.h"
#include "writing_assistant/diff.h"
#include "writing_assistant/infer.h"
#include "writing_assistant/offsets.h"
#include "writing_assistant/span_filter.h"

namespace writing_assistant {

namespace {

namespace text = platform::text;
using platform::err;
using platform::Result;

bool is_terminator(char32_t c) {
  switch (c) {
    case '.': case '!': case '?': case ';': case 0x2026: case 0x3002: case 0xFF01: case 0xFF1B: case 0xFF1F:
      return true;
    default:
      return false;
  }
}

bool is_closer(char32_t c) {
  return c == '"' || c == '\'' || c == ')' || c == ']' || c == 0x300D || c == 0x300F;
}

bool is_cjk_start(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

// The byte offsets where the line's sentences start, beginning with 0.
std::vector<std::size_t> sentence_starts(std::string_view line) {
  // The braces make a list holding the single offset 0, so even an empty line has one start.
  std::vector<std::size_t> starts{0};
  auto at = [&](std::size_t i, std::size_t* len) { return text::decode_at(line, i, len); };
  std::size_t i = 0, len = 0;
  while (i < line.size()) {
    if (!is_terminator(at(i, &len))) {
      i += len;
      continue;
    }
    // In "Hi. Yes.No" the stop at byte 2 leads to a start at 4, while the one at 7 has a letter
    // behind it and the scan resumes at 8; the starts are {0, 4}.
    const std::size_t after_first = i + len;
    std::size_t j = after_first;
    while (j < line.size() && is_terminator(at(j, &len))) j += len;
    while (j < line.size() && is_closer(at(j, &len))) j += len;
    // A run that ends the line opens nothing, which keeps an empty sentence out of the list.
    if (j >= line.size()) break;
    const char32_t next = at(j, &len);
    // Asked before the CJK range because U+3000, the ideographic space, lies in both: it is
    // skipped here instead of opening a sentence.
    if (text::is_unicode_whitespace(next)) {
      while (j < line.size() && text::is_unicode_whitespace(at(j, &len))) j += len;
      if (j >= line.size()) break;
      starts.push_back(j);
      i = j;
    } else if (is_cjk_start(next)) {
      starts.push_back(j);
      i = j;
    } else {
      i = after_first;  // a decimal point or the like
    }
  }
  return starts;
}

// The lines of a text: split at every line feed, a final one giving an
// empty last line; a carriage return stays at the end of its line.
std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t nl = s.find('\n'); nl != std::string_view::npos; nl = s.find('\n', start)) {
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  // After a final line feed `start` equals the size, which substr allows: "a\n" gives "a" and "",
  // and the empty text gives one empty line.
  out.push_back(s.substr(start));
  return out;
}

// The ticket is the counter's value just after this check raised it, so a difference means that a
// newer check or a cancel came later.
bool stale(std::uint64_t ticket) { return infer::check_ticket().load(std::memory_order_acquire) != ticket; }

// An ordinary answer rather than an error: no spans, with the reason in the debug part.
GecCheckResponse short_circuit(const char* why) { return GecCheckResponse{{}, GecDebugJson{why, 0}}; }

}  // namespace

void write_json(std::string& out, const GecDebugJson& debug) {
  platform::json::ObjectWriter(out).nullable("shortCircuit", debug.short_circuit).field("spanCount", debug.span_count).end();
}

void write_json(std::string& out, const GecCheckResponse& response) {
  platform::json::ObjectWriter(out).field("spans", response.spans).field("debug", response.debug).end();
}

void write_json(std::string& out, const GecCheckProgressPayload& payload) {
  platform::json::ObjectWriter(out)
      .field("requestId", payload.request_id)
      .field("progressSeq", payload.progress_seq)
      .field("spans", payload.spans)
      .end();
}

// Each piece runs up to the next start, so the pieces joined give the line back without gaps. The
// check relies on this when it adds up their lengths to find positions.
std::vector<std::string_view> split_sentences(std::string_view line) {
  const std::vector<std::size_t> starts = sentence_starts(line);
  std::vector<std::string_view> out;
  out.reserve(starts.size());
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : line.size();
    out.push_back(line.substr(starts[k], end - starts[k]));
  }
  return out;
}

Result<GecCheckResponse> check_paragraph_sync(const GecCheckArgs& args, const std::optional<ProgressTarget>& progress,
                                              std::uint32_t& progress_seq, std::uint64_t ticket) {
  if (stale(ticket)) return err(infer::kCancelled);
  if (text::trim(args.text).empty()) return short_circuit("empty_text");
  if (offsets::utf16_len(args.text) > kMaxTextUtf16Units) return short_circuit("text_too_long");

  const std::vector<std::string_view> lines = lines_of(args.text);
  // A set, so [2, 2] selects one line and still allows events, and indices past the last line drop
  // out. Left empty it means every line, and events stay allowed then too.
  std::set<std::size_t> selection;
  if (args.paragraph_line_indices)
    for (std::uint64_t i : *args.paragraph_line_indices)
      if (i < lines.size()) selection.insert(static_cast<std::size_t>(i));
  // Events serve an editor watching one line; a check of several lines
  // reports only at the end.
  bool events = progress.has_value() && selection.size() <= 1;

  // The spans found so far, made on the first change.
  std::optional<gec_span_postprocess::GrammarSpanBuilder> found;
  auto spans_so_far = [&] {
    return found ? found->spans() : std::vector<gec_span_postprocess::GrammarSpanJson>();
  };
  std::size_t event_bytes_left = progress_event_budget(args.text.size());
  span_filter::UnknownCharacter unknown;  // taken from the network once it is loaded
  std::size_t line_start = 0;  // UTF-16 offset of the line in the text
  for (std::size_t li = 0; li < lines.size(); ++li) {
    const std::string_view line = lines[li];
    const std::size_t this_line = line_start;
    // Advanced before any skip, so that unselected lines count as well; the 1 is the line feed. In
    // "ab\ncd" the second line starts at 3.
    line_start += offsets::utf16_len(line) + 1;
    if (stale(ticket)) return err(infer::kCancelled);
    if ((!selection.empty() && !selection.contains(li)) || line.empty()) continue;
    std::size_t sentence_start = this_line;
    for (std::string_view sentence : split_sentences(line)) {
      const std::size_t offset = sentence_start;
      sentence_start += offsets::utf16_len(sentence);
      if (stale(ticket)) return err(infer::kCancelled);
      // Only the end is trimmed: leading space has to stay, or positions in `s` would no longer
      // match those in the sentence.
      const std::string s(text::trim_end(sentence));
      if (s.empty()) continue;
      auto corrected = infer::generate_corrected_timed(s, ticket);
      if (!corrected) {
        // Only a newer check ends this one; a model problem costs the sentence.
        if (corrected.error() == infer::kCancelled) return corrected.take_error();
        continue;
      }
      // Stays empty after a wholesale rewrite, yet the sentence still counts as answered and may
      // send an event.
      std::vector<diff::GecUiSpan> spans;
      if (!span_filter::rewrote_too_much(s, *corrected)) {
        if (!unknown) unknown = infer::unknown_character_test();
        spans = span_filter::filter_gec_ui_spans(s, *corrected, diff::gec_word_diff_ui_spans(s, *corrected), unknown);
      }
      // From sentence to text positions: in "Hi. He go" the second sentence starts at 4, so a span
      // 3..5 over "go" becomes 7..9.
      for (diff::GecUiSpan& span : spans) {
        span.start += offset;
        span.end += offset;
        if (!found) found.emplace(args.text);
        found->add(std::move(span));
      }
      if (events) {
        // The number is raised for good only once the event fits the budget, so the events sent
        // are numbered without gaps.
        GecCheckProgressPayload payload{progress->request_id, progress_seq + 1, spans_so_far()};
        std::string json;
        write_json(json, payload);
        if (json.size() > event_bytes_left) {
          // Each event repeats every span so far; past the budget the check
          // goes on quietly and its answer carries the spans.
          events = false;
        } else {
          event_bytes_left -= json.size();
          ++progress_seq;
          progress->send(json);
        }
      }
    }
  }
  GecCheckResponse response;
  response.spans = spans_so_far();
  response.debug.span_count = response.spans.size();
  return response;
}

Result<GecCheckResponse> gec_check_paragraph(app::AppHandle app, std::string text, std::string mode,
                                             std::optional<std::string> request_id,
                                             std::optional<std::vector<std::uint64_t>> paragraph_line_indices) {
  // fetch_add returns the old value, hence the + 1: from 7 this check gets ticket 8, and a check
  // holding 7 is stale from then on, even before the new work starts.
  const std::uint64_t ticket = infer::check_ticket().fetch_add(1, std::memory_order_seq_cst) + 1;
  std::optional<ProgressTarget> progress;
  // A blank request id means no events; otherwise they carry the trimmed id.
  if (request_id && !text::trim(*request_id).empty()) {
    progress = ProgressTarget{[app](const std::string& payload) { app.emit(kProgressEvent, payload); },
                              std::string(text::trim(*request_id))};
  }
  GecCheckArgs args{std::move(text), std::move(mode), std::move(paragraph_line_indices)};
  // The lambda borrows `args` and `progress`, so both must live until run_blocking has returned
  // its outcome.
  auto outcome = platform::runtime::run_blocking([&args, &progress, ticket] {
    std::uint32_t seq = 0;
    return check_paragraph_sync(args, progress, seq, ticket);
  });
  // Two layers: the outer error is that of running the work, the inner result is the check's own
  // and may itself be an error, such as a cancellation.
  if (!outcome) return outcome.take_error();
  return std::move(outcome).value();
}

Result<void> cancel_gec_check() {
  // Takes a number that no check holds, so a running check ends at its next ticket test. This
  // neither waits for it nor fails when none is running.
  infer::check_ticket().fetch_add(1, std::memory_order_seq_cst);
  return {};
}

}  // namespace writing_assistant
