/*
 * Cuts the text of a page into trimmed, numbered chunks that carry their offsets. chunk_text
 * settles the limits and calls chunk_text_inner, which divides the text at numbered headings and
 * passes each section to chunk_section; that packs paragraphs together and leaves the oversized
 * ones to split_large_paragraph. If this yields too many chunks, chunk_text starts again with a
 * coarser method. Sizes and offsets count UTF-8 bytes, not characters, so cuts are moved to
 * character boundaries. Chunk indexes must run on across sections and paragraphs, because the
 * chunk ids are built from them.
 */
#include "chunking/chunking.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/text.h"
#include "platform/unicode.h"

namespace chunking {

namespace {

using platform::text::decode_at;
using platform::text::floor_char_boundary;
using platform::text::is_char_boundary;
using platform::text::next_char_boundary;
using platform::text::is_unicode_whitespace;
using platform::text::trim;

// ---------------------------------------------------------------- characters
// The character classes of the heading rules, as Unicode-aware regular
// expressions define them (\d, \w, \s, uppercase).

using platform::unicode::Category;

bool is_decimal_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  // Beyond ASCII the decimal digits of other scripts count too, such as U+0663, so a digit may
  // take more than one byte.
  return platform::unicode::general_category(c) == Category::Nd;
}

bool is_word_char(char32_t c) {
  // Setting bit 0x20 folds ASCII capitals onto small letters ('A' 0x41 becomes 'a' 0x61), so one
  // range test covers both cases.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
  // The two joiners are format characters, a category the switch below does not accept, so they
  // need their own test.
  if (c == 0x200C || c == 0x200D) return true;  // Join_Control
  if (platform::unicode::is_alphabetic(c)) return true;
  switch (platform::unicode::general_category(c)) {
    // Combining marks belong to the word, so a letter followed by a separate accent does not end
    // at the letter.
    case Category::Mn:
    case Category::Mc:
    case Category::Me:
    case Category::Nd:
    case Category::Pc:
      return true;
    default:
      return false;
  }
}

bool is_uppercase(char32_t c) { return platform::unicode::is_uppercase(c); }

bool is_ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }

bool is_ascii_punctuation(char32_t c) {
  // The four ranges are the printable ASCII characters that are neither letters, digits nor the
  // space; callers test whitespace separately.
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

// The character that ends right before byte i.
char32_t char_before(std::string_view s, std::size_t i) { return platform::text::last_char(s.substr(0, i)); }

// ---------------------------------------------------------------- headings

// Digits: the byte length of n (1 or 2) Unicode decimal digits at i, or 0.
std::size_t digits_at(std::string_view s, std::size_t i, std::size_t end, int n) {
  // Reads exactly n digits and ignores what follows: "123" with n = 2 answers 2. Zero can stand
  // for failure because a match takes at least one byte. The result is in bytes, so callers must
  // not take it for n.
  std::size_t at = i;
  for (int k = 0; k < n; ++k) {
    if (at >= end) return 0;
    std::size_t len = 1;
    if (!is_decimal_digit(decode_at(s, at, &len))) return 0;
    at += len;
  }
  return at - i;
}

// Matches `\d{1,2}(?:\.\d{1,2})?\.?[ \t]+` at i (within [i, end)), trying the
// readings of the number in the order a backtracking engine prefers them.
// Answers the position after the blanks of the first reading that `accept`
// takes (given the blanks' start and end), or npos.
template <class Accept>
std::size_t number_and_blanks(std::string_view s, std::size_t i, std::size_t end, Accept accept) {
  // Two digits are tried before one. For "12.3 Scope" the number ends at 2, the sub-number at 4
  // and the blank at 5, so accept is given 5. "2024 Budget" fails, since neither "20" nor "2" is
  // followed by a dot or a blank.
  for (int a : {2, 1}) {
    std::size_t da = digits_at(s, i, end, a);
    if (!da) continue;
    std::size_t after_num = i + da;
    std::vector<std::size_t> after_sub;
    if (after_num < end && s[after_num] == '.') {
      for (int b : {2, 1}) {
        std::size_t db = digits_at(s, after_num + 1, end, b);
        if (db) after_sub.push_back(after_num + 1 + db);
      }
    }
    after_sub.push_back(after_num);  // the sub-number left out
    for (std::size_t p : after_sub) {
      for (bool dot : {true, false}) {
        std::size_t q = p;
        if (dot) {
          if (q < end && s[q] == '.') {
            ++q;
          } else {
            continue;
          }
        }
        std::size_t r = q;
        while (r < end && (s[r] == ' ' || s[r] == '\t')) ++r;
        // At least one blank is required, so "1.Scope" is no match. A refusal by accept moves on
        // to the next reading instead of ending the search.
        if (r > q && accept(r)) return r;
      }
    }
  }
  return std::string_view::npos;
}

// A candidate line: `^[ \t]*\d{1,2}(?:\.\d{1,2})?\.?[ \t]+[A-Z][^\n]*$`.
bool is_candidate_line(std::string_view s, std::size_t start, std::size_t end) {
  // A cheap first filter that needs an ASCII capital after the number: "  2.1 Methods" passes and
  // "2.1 methods" does not. The range must exclude the line's newline.
  std::size_t i = start;
  while (i < end && (s[i] == ' ' || s[i] == '\t')) ++i;
  // Every reading of the number must be tried: [ \t]+ may give back blanks,
  // but the capital must follow one, so only the end of the blanks counts.
  return number_and_blanks(s, i, end, [&](std::size_t r) {
           // The bound matters for a line such as "12  ", where the blanks run to the end and no
           // character is left to test.
           return r < end && is_ascii_upper(static_cast<unsigned char>(s[r]));
         }) != std::string_view::npos;
}

// The title of `^(?P<num>\d{1,2})(?:\.(?P<sub>\d{1,2}))?\.?[ \t]+(?P<title>.+)$`
// on a trimmed line, or nothing.
std::optional<std::string_view> heading_title(std::string_view line) {
  // The dot in the pattern does not match a newline, so text spanning several lines has no title.
  if (line.find('\n') != std::string_view::npos) return std::nullopt;
  std::size_t r = number_and_blanks(line, 0, line.size(), [](std::size_t) { return true; });
  if (r == std::string_view::npos || r >= line.size()) return std::nullopt;
  // A view into the caller's line, not a copy, so it must not outlive that text.
  return line.substr(r);
}

// Looks for 19 or 20 plus two digits standing alone as a word. "Results 2019" matches; "12019" and
// "2019a" do not, because a word character touches the number.
bool contains_year(std::string_view t) {
  // \b(19|20)\d{2}\b
  for (std::size_t i = 0; i + 2 <= t.size(); ++i) {
    if (!((t[i] == '1' && t[i + 1] == '9') || (t[i] == '2' && t[i + 1] == '0'))) continue;
    // At position 0 nothing comes before, which counts as a boundary; char_before is asked only
    // when a character exists.
    if (i > 0 && is_word_char(char_before(t, i))) continue;
    std::size_t d = digits_at(t, i + 2, t.size(), 2);
    if (!d) continue;
    std::size_t after = i + 2 + d;
    std::size_t len = 1;
    if (after < t.size() && is_word_char(decode_at(t, after, &len))) continue;
    return true;
  }
  return false;
}

// Finds a lone capital, a dot and another capital, with or without whitespace between, as in "J.
// Smith" or "U.S. Policy". "USA. Next" does not match, since the A follows a word character.
bool contains_initials(std::string_view t) {
  // \b[A-Z]\.\s*[A-Z]
  for (std::size_t i = 0; i + 2 < t.size(); ++i) {
    if (!is_ascii_upper(static_cast<unsigned char>(t[i])) || t[i + 1] != '.') continue;
    if (i > 0 && is_word_char(char_before(t, i))) continue;
    std::size_t j = i + 2;
    while (j < t.size()) {
      std::size_t len = 1;
      if (!is_unicode_whitespace(decode_at(t, j, &len))) break;
      j += len;
    }
    if (j < t.size() && is_ascii_upper(static_cast<unsigned char>(t[j]))) return true;
  }
  return false;
}

// Counts the steps from whitespace into a word, so leading, trailing and doubled blanks add
// nothing: "Data  and Methods" gives 3.
std::size_t count_words(std::string_view t) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t len = 1;
    bool space = is_unicode_whitespace(decode_at(t, i, &len));
    if (!space && !in_word) ++words;
    in_word = !space;
    i += len;
  }
  return words;
}

// ---------------------------------------------------------------- tracing

bool chunking_trace_on() {
  const char* v = std::getenv("VORELLE_VERBOSE_CHUNKING");
  if (!v) return false;
  std::string_view s(v);
  // Only these exact spellings switch tracing on; "True" or "yes" leaves it off.
  return s == "1" || s == "true" || s == "TRUE";
}

void trace(bool on, std::chrono::steady_clock::time_point started, const std::string& message) {
  // A message containing ERROR is printed even with tracing off, so the wording of a message
  // decides whether it is shown.
  if (!on && message.find("ERROR") == std::string::npos) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  std::string line = "\n=== [" + std::to_string(ms) + "ms] [CHUNKING-SPLIT-PARA] " + message + " ===\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

// ---------------------------------------------------------------- chunking

Chunk create_chunk(std::string_view piece, std::uint32_t page_number, std::string_view document_id,
                   std::uint32_t chunk_index, std::uint64_t start_index, std::uint64_t end_index) {
  Chunk c;
  // Document "doc", page 3, index 0 gives "chunk-doc-3-0". Ids stay distinct within a page only
  // while the caller never repeats an index.
  c.id = "chunk-" + std::string(document_id) + "-" + std::to_string(page_number) + "-" + std::to_string(chunk_index);
  // Only the content is trimmed. The offsets are stored as passed in, so their range can be longer
  // than the content, and a piece of nothing but whitespace gives an empty content.
  c.content = std::string(trim(piece));
  c.page_number = page_number;
  c.chunk_index = chunk_index;
  c.start_index = start_index;
  c.end_index = end_index;
  return c;
}

// Decides whether a numbered line reads like a heading rather than a reference or a list entry. It
// expects a trimmed title, because the very first character must be uppercase.
bool is_plausible_section_header(std::string_view title) {
  if (title.empty()) return false;
  std::size_t len = 1;
  if (!is_uppercase(decode_at(title, 0, &len))) return false;
  // The needles are lowercase and match anywhere in the lowered title, so "DOI" and "Et Al" are
  // caught as well.
  const std::string lower = platform::unicode::to_lower(title);
  for (std::string_view needle : {"et al", "doi", "http://", "https://", "www.", "pp.", "vol."})
    if (lower.find(needle) != std::string::npos) return false;
  if (contains_year(title)) return false;
  if (contains_initials(title)) return false;
  // One comma is allowed: "Methods, Data" can pass, while "Smith, Jones, Lee" is refused.
  if (std::count(title.begin(), title.end(), ',') > 1) return false;
  const std::size_t words = count_words(title);
  return words >= 1 && words <= 10;
}

std::vector<Chunk> split_large_paragraph(std::string_view paragraph, std::uint32_t page_number,
                                         std::string_view document_id, std::uint32_t first_index,
                                         std::uint64_t offset, std::size_t max_size, std::size_t overlap) {
  const auto started = std::chrono::steady_clock::now();
  const bool on = chunking_trace_on();
  const std::size_t len = paragraph.size();
  // The distance between window starts when windows overlap: 1000 with an overlap of 200 gives
  // 800. An overlap as large as the window would give 0, which is raised to 1 so the start still
  // moves.
  const std::size_t step = std::max<std::size_t>(1, max_size > overlap ? max_size - overlap : 0);
  trace(on, started,
        "Splitting paragraph of " + std::to_string(len) + " chars into chunks of max " + std::to_string(max_size) +
            " chars");
  std::vector<Chunk> chunks;
  if (len == 0) return chunks;

  constexpr std::size_t kMaxIterations = 100000;
  std::size_t start = 0, iterations = 0;
  std::uint32_t index = first_index;
  while (start < len) {
    ++iterations;
    // Reaching the cap ends the loop and returns the chunks made so far.
    if (iterations > kMaxIterations) {
      trace(on, started,
            "ERROR: Exceeded max iterations (" + std::to_string(kMaxIterations) + ") in split_large_paragraph");
      break;
    }
    if (iterations % 1000 == 0)
      trace(on, started,
            "Iteration " + std::to_string(iterations) + ": start=" + std::to_string(start) +
                ", paragraph_len=" + std::to_string(len));

    const std::size_t window_end = std::min(start + max_size, len);
    // The search for a break goes back at most 100 bytes and never before the window's start. A
    // window from 0 to 1000 is searched from 999 down to 900.
    const std::size_t search_start = std::max(window_end >= 100 ? window_end - 100 : 0, start);
    std::optional<std::size_t> brk;
    // The decrement comes after the comparison, so p begins one below window_end and the unsigned
    // value cannot wrap at 0.
    for (std::size_t p = window_end; p-- > search_start;) {
      // A position inside a multi-byte character cannot be decoded, so it is passed over.
      if (!is_char_boundary(paragraph, p)) continue;
      std::size_t clen = 1;
      char32_t c = decode_at(paragraph, p, &clen);
      if (is_unicode_whitespace(c) || is_ascii_punctuation(c)) {
        brk = p;
        break;
      }
    }
    std::size_t end;
    // A break at the start itself would make an empty chunk, so it is treated as no break.
    if (brk && *brk > start) {
      end = *brk;  // the break character opens the next window
    } else {
      end = floor_char_boundary(paragraph, window_end);
      // When the window is narrower than the character at start, that character is taken whole: a
      // limit of 1 byte before a 3-byte character gives a 3-byte chunk.
      if (end <= start) end = next_char_boundary(paragraph, start);
    }
    chunks.push_back(create_chunk(paragraph.substr(start, end - start), page_number, document_id, index, offset + start,
                                  offset + end));
    ++index;

    std::size_t next;
    // With a window of 1000, an overlap of 200 and a cut at 950, the next start is max(750, 800) =
    // 800, so 150 bytes are repeated.
    if (overlap > 0 && end > start + step) {
      next = std::max(end - overlap, start + step);
    } else {
      // Without overlap, or when the window was cut short: go on right
      // after this chunk, so no text is left out.
      next = end;
    }
    next = floor_char_boundary(paragraph, std::min(next, len));
    // Rounding down may land back on start. Moving on by one character keeps start strictly
    // increasing, without which the loop would repeat the same window.
    if (next <= start) next = next_char_boundary(paragraph, start);
    start = next;
  }
  trace(on, started,
        "Split paragraph into " + std::to_string(chunks.size()) + " chunks in " + std::to_string(iterations) +
            " iterations");
  return chunks;
}

std::vector<Chunk> chunk_section(std::string_view section, std::uint32_t page_number, std::string_view document_id,
                                 std::uint32_t first_index, std::uint64_t offset, std::size_t max_size,
                                 std::size_t overlap) {
  std::vector<Chunk> chunks;
  // A section that fits is kept as one chunk with its inner blank lines untouched. This includes
  // the empty section, which gives one chunk with empty content.
  if (section.size() <= max_size) {
    chunks.push_back(create_chunk(section, page_number, document_id, first_index, offset, offset + section.size()));
    return chunks;
  }
  std::uint32_t index = first_index;
  std::string buffer;
  std::size_t buffer_start = 0;
  // Closes the gathered paragraphs as one chunk. The end offset is the start plus the buffer's
  // length, so it measures the paragraphs as rejoined with one blank line. Callers make sure the
  // buffer is not empty.
  auto flush = [&] {
    const std::uint64_t start = offset + buffer_start;
    chunks.push_back(create_chunk(buffer, page_number, document_id, index, start, start + buffer.size()));
    ++index;
    buffer.clear();
  };
  std::size_t pos = 0;
  while (pos <= section.size()) {
    std::size_t cut = section.find("\n\n", pos);
    std::size_t piece_end = cut == std::string_view::npos ? section.size() : cut;
    std::string_view para = trim(section.substr(pos, piece_end - pos));
    // One past the size marks the end, since pos equal to the size is still a valid pass: text
    // ending in a blank line gets one more, empty piece, which is skipped.
    pos = cut == std::string_view::npos ? section.size() + 1 : cut + 2;
    if (para.empty()) continue;

    // The 2 stands for the separator. With a limit of 1000 and 600 bytes buffered, a paragraph of
    // 398 still fits and one of 399 starts a new chunk.
    if (!buffer.empty() && buffer.size() + 2 + para.size() <= max_size) {
      buffer += "\n\n";
      buffer += para;
      continue;
    }
    // The buffer must go out before this paragraph is handled, or the chunks would leave text
    // order.
    if (!buffer.empty()) flush();
    // Positions come from the first occurrence of the paragraph's text.
    const std::size_t found = section.find(para);
    if (para.size() <= max_size) {
      buffer.assign(para);
      buffer_start = found == std::string_view::npos ? 0 : found;
    } else {
      auto parts = split_large_paragraph(para, page_number, document_id, index,
                                         offset + (found == std::string_view::npos ? 0 : found), max_size, overlap);
      // The split numbered its parts from index, so the count moves on by as many to keep later
      // ids distinct.
      index += static_cast<std::uint32_t>(parts.size());
      for (auto& c : parts) chunks.push_back(std::move(c));
      buffer.clear();
    }
  }
  if (!buffer.empty()) flush();
  return chunks;
}

std::vector<Chunk> chunk_text_inner(std::string_view text, std::uint32_t page_number, std::string_view document_id,
                                    std::uint64_t base_offset, std::size_t max_size, std::size_t overlap,
                                    bool preserve_sections) {
  struct Section {
    std::size_t pos;
    std::string_view text;
  };
  std::vector<Section> sections;
  // Allows one section per 150 bytes but no fewer than 12: a text of 6000 bytes may have 40, one
  // of 1800 or less gets 12.
  const std::size_t limit = std::max<std::size_t>(12, text.size() / 150);

  if (preserve_sections) {
    constexpr std::size_t kMaxCandidates = 256;
    std::size_t candidates = 0, current = 0;
    bool accepted_any = false, abandoned = false;
    for (std::size_t line_start = 0; line_start <= text.size();) {
      std::size_t nl = text.find('\n', line_start);
      std::size_t line_end = nl == std::string_view::npos ? text.size() : nl;
      if (is_candidate_line(text, line_start, line_end)) {
        // Counts every line that looks numbered, accepted or not. The 257th gives up on headings
        // for the whole text, as a long numbered list would otherwise be cut at its entries.
        if (++candidates > kMaxCandidates) {
          abandoned = true;
          break;
        }
        std::string_view line = trim(text.substr(line_start, line_end - line_start));
        if (!line.empty() && line.size() <= 72) {
          if (auto title = heading_title(line); title && is_plausible_section_header(trim(*title))) {
            // Everything before the heading closes the previous section, including any text ahead
            // of the first heading. The heading's own line opens the next one. A blank piece, as
            // when the text begins with a heading, is dropped.
            std::string_view piece = text.substr(current, line_start - current);
            if (!trim(piece).empty()) sections.push_back({current, piece});
            current = line_start;
            accepted_any = true;
          }
        }
      }
      // Tested only after the line was examined, so a last line without a newline is not missed.
      if (nl == std::string_view::npos) break;
      line_start = nl + 1;
    }
    // Clearing the list sends the text to the fallback below, which treats it as a single section.
    if (abandoned || !accepted_any) {
      sections.clear();
    } else {
      std::string_view rest = text.substr(current);
      if (!trim(rest).empty()) sections.push_back({current, rest});
      if (sections.size() > limit) return chunk_section(text, page_number, document_id, 0, base_offset, max_size, overlap);
    }
  }
  if (sections.empty()) sections.push_back({0, text});

  std::vector<Chunk> chunks;
  for (const Section& s : sections) {
    // Passing the number of chunks so far as the first index continues the numbering, and adding
    // s.pos turns positions within the section into positions in the caller's text.
    auto part = chunk_section(s.text, page_number, document_id, static_cast<std::uint32_t>(chunks.size()),
                              base_offset + s.pos, max_size, overlap);
    for (auto& c : part) chunks.push_back(std::move(c));
  }
  return chunks;
}

std::vector<Chunk> chunk_text(std::string_view text, std::uint32_t page_number, std::string_view document_id,
                              std::uint64_t base_offset, const std::optional<ChunkingOptions>& options) {
  const ChunkingOptions opts = options.value_or(ChunkingOptions{});
  const std::uint64_t requested_max = opts.max_chunk_size.value_or(kDefaultMaxChunkSize);
  // Sizes below 64 are raised to 64, and the overlap is held to a third of the size: a size of 300
  // with a requested overlap of 200 uses 100. The step in split_large_paragraph thus stays at
  // about two thirds of the window or more.
  const std::size_t max_size = static_cast<std::size_t>(std::max<std::uint64_t>(requested_max, 64));
  const std::size_t overlap =
      static_cast<std::size_t>(std::min<std::uint64_t>(opts.chunk_overlap.value_or(kDefaultChunkOverlap), max_size / 3));
  const bool sections = opts.preserve_sections.value_or(true);
  const std::size_t limit = std::max<std::size_t>(12, text.size() / 150);

  auto chunks = chunk_text_inner(text, page_number, document_id, base_offset, max_size, overlap, sections);
  // Too many chunks first costs the headings, then the paragraph boundaries. Each attempt starts
  // over from the full text with index 0, and the last result is kept whatever its count.
  if (sections && chunks.size() > limit)
    chunks = chunk_text_inner(text, page_number, document_id, base_offset, max_size, overlap, false);
  if (chunks.size() > limit)
    chunks = split_large_paragraph(text, page_number, document_id, 0, base_offset, max_size, overlap);
  return chunks;
}

// ---------------------------------------------------------------- JSON

void write_json(std::string& out, const Chunk& c) {
  platform::json::ObjectWriter w(out);
  w.field("id", c.id)
      .field("content", c.content)
      .field("page_number", c.page_number)
      .field("chunk_index", c.chunk_index)
      .field("start_index", c.start_index)
      .field("end_index", c.end_index)
      .omittable("context_before", c.context_before)
      .omittable("context_after", c.context_after)
      .omittable("formatted_segments", c.formatted_segments);
  w.end();
}

// The unnamed pointer is not used; its type selects this overload, since functions cannot be
// overloaded on the return type alone.
platform::Result<Chunk> decode_json(const platform::json::Value& v, Chunk*) {
  platform::json::RecordReader r("struct Chunk", {"id", "content", "page_number", "chunk_index", "start_index",
                                                  "end_index", "context_before", "context_after",
                                                  "formatted_segments"});
  VORELLE_TRY(r.read(v));
  Chunk c;
  // The numbers are positions in the name list given to the reader, so inserting or moving a name
  // means renumbering these calls.
  VORELLE_TRY(r.required(0, c.id));
  VORELLE_TRY(r.required(1, c.content));
  VORELLE_TRY(r.required(2, c.page_number));
  VORELLE_TRY(r.required(3, c.chunk_index));
  VORELLE_TRY(r.required(4, c.start_index));
  VORELLE_TRY(r.required(5, c.end_index));
  VORELLE_TRY(r.optional(6, c.context_before));
  VORELLE_TRY(r.optional(7, c.context_after));
  VORELLE_TRY(r.optional(8, c.formatted_segments));
  return c;
}

platform::Result<ChunkingOptions> decode_json(const platform::json::Value& v, ChunkingOptions*) {
  platform::json::RecordReader r("struct ChunkingOptions",
                                 {"max_chunk_size", "chunk_overlap", "preserve_paragraphs", "preserve_sections"});
  VORELLE_TRY(r.read(v));
  ChunkingOptions o;
  // An option left out stays empty here; the default is chosen later in chunk_text, which also
  // applies the limits, so the decoded values are still unclamped.
  VORELLE_TRY(r.optional(0, o.max_chunk_size));
  VORELLE_TRY(r.optional(1, o.chunk_overlap));
  VORELLE_TRY(r.optional(2, o.preserve_paragraphs));
  VORELLE_TRY(r.optional(3, o.preserve_sections));
  return o;
}


}  // namespace chunking
