/*
 * Judges title and abstract candidates by their shape and settles which title a document gets. One
 * private checker holds the title rules and another the abstract rules; the public predicates call
 * them with stricter or looser floors. Candidates are compared through a lower-cased alphanumeric
 * key, so spacing, case and punctuation cannot keep two copies of a title apart. The chooser first
 * looks for the embedded title in the leading text, then falls back to the other candidates in
 * turn. The cover reader gathers lines until something ends the title and puts the joined result
 * through the same title check.
 */
#include "utils/paper_extract/metadata.h"

#include <algorithm>
#include <set>
#include <vector>

#include "utils/paper_extract/heuristics.h"
#include "utils/paper_extract/hosts.h"
#include "utils/paper_extract/text_kit.h"
#include "utils/paper_extract/title.h"

namespace utils::paper_extract::metadata {

namespace h = utils::paper_extract::heuristics;
namespace tk = utils::paper_extract::text_kit;
namespace uc = platform::unicode;

namespace {

// The ideograph span these checks count (extension A through the unified
// ideographs).
bool is_cjk(char32_t c) { return uc::is_in_cjk_span_3400_9fff(c); }

// Stands in for a word count where text is written without spaces and a whole title would count as
// one word.
std::size_t cjk_count(std::string_view s) {
  std::size_t n = 0;
  for (tk::CodePoint c : tk::CodePoints(s)) n += is_cjk(c.cp);
  return n;
}

bool is_upper_letter(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return uc::is_uppercase(c);
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return uc::is_alphabetic(c);
}

bool begins_upper(std::string_view w) { return !w.empty() && is_upper_letter(tk::first_char(w)); }

bool starts_with_bytes(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

}  // namespace

// "Kernel-Methods in C" gives "kernelmethodsinc". Callers compare the size of this key with their
// limits, so those limits are in bytes, not characters.
std::string compact_alphanumeric(std::string_view text) {
  std::string out;
  for (tk::CodePoint c : tk::CodePoints(text))
    if (uc::is_alphanumeric(c.cp)) uc::append_lower(out, c.cp);
  return out;
}

namespace {

bool plausible_title_of(std::string_view candidate, std::size_t min_chars, std::size_t min_words) {
  const std::string_view t = tk::trim(candidate);
  const std::string u = tk::upper(t);
  const std::size_t chars = tk::char_count(t);
  if (chars < min_chars || chars > 240) return false;
  const std::vector<std::string_view> ws = tk::words(t);
  // Too few words is excused by six ideographs. The length floor above still applies to both kinds
  // of text, and it has already turned away an empty candidate, so the first character can be read
  // below.
  if (ws.size() < min_words && cjk_count(t) < 6) return false;
  if (!uc::is_alphanumeric(tk::first_char(t))) return false;
  if (tk::contains(t, '@') || tk::contains(t, "://") || tk::contains(t, '\\')) return false;
  if (tk::ends_with(tk::lower(t), ".dvi")) return false;
  {
    // A colon as the second character together with a slash marks a drive path such as
    // "C:/papers/my draft.pdf". The first character's byte length is measured so that the test
    // also holds when it is not ASCII.
    std::size_t first_len = 0;
    tk::decode_at(t, 0, &first_len);
    if (first_len < t.size() && tk::first_char(t.substr(first_len)) == ':' && tk::contains(t, '/'))
      return false;
  }
  if (tk::starts_with_any(u, {"R E S E A R C H ", "ARTICLE HISTORY", "KEYWORDS"}) ||
      tk::contains(u, "A B S T R A C T"))
    return false;
  if (tk::ends_with(t, ":")) return false;
  if (h::looks_like_template_or_header(t) || h::looks_like_affiliation_line(t) ||
      h::looks_like_author_names_only(t) || h::looks_like_body_prose(t))
    return false;

  // Below 20 words a title passes without the repeat test. From there on, 22 words with 18
  // distinct ones make 4 repeats and are refused unless the title has a colon; case is ignored in
  // the count.
  if (ws.size() < 20) return true;
  std::set<std::string> distinct;
  for (std::string_view w : ws) distinct.insert(uc::to_lower(w));
  return ws.size() - distinct.size() < 4 || tk::contains(t, ':');
}

}  // namespace

bool plausible_paper_title(std::string_view candidate) { return plausible_title_of(candidate, 12, 3); }

bool plausible_page_title(std::string_view candidate) { return plausible_title_of(candidate, 8, 2); }

namespace {

bool abstract_checks(std::string_view candidate, std::size_t min_words, std::size_t min_cjk) {
  const std::string_view t = tk::trim(candidate);
  const std::string u = tk::upper(t);
  // Rights, editor and access notices are sought only in the opening 250 characters, so the same
  // words further down do not reject an abstract.
  const std::string_view h250 = std::string_view(u).substr(0, tk::prefix_bytes(t, 250));

  // The first letter decides, and digits and marks before it are skipped: "3D models" passes on
  // its "D", while "p-values" fails. Text without a letter is refused.
  bool found_letter = false;
  for (tk::CodePoint c : tk::CodePoints(t)) {
    if (!is_letter(c.cp)) continue;
    if (!is_upper_letter(c.cp) && !is_cjk(c.cp)) return false;
    found_letter = true;
    break;
  }
  if (!found_letter) return false;

  if (tk::word_count(t) < min_words && cjk_count(t) < min_cjk) return false;

  std::string doi_prefix_a = "ARTICLE OPEN HTTPS://" + std::string(hosts::DOI_HOST_UPPER) + "/";
  std::string doi_prefix_b = "HTTPS://" + std::string(hosts::DOI_HOST_UPPER) + "/";
  if (tk::starts_with(u, "THIS WORK IS SUBJECT TO COPYRIGHT") ||
      tk::contains(h250, "ALL RIGHTS ARE RESERVED") || tk::starts_with(u, doi_prefix_a) ||
      tk::starts_with(u, doi_prefix_b) ||
      tk::starts_with_any(u, {"ARTICLE HISTORY", "A B S T R A C T", "KEYWORDS"}) ||
      tk::contains_any(h250, {"VOLUME EDITORS", "(EDS.)"}) ||
      (tk::contains(h250, "DOI 10.") && tk::contains(h250, "OPEN ACCESS")) ||
      tk::contains(t.substr(0, tk::prefix_bytes(t, 150)), '@'))
    return false;
  return true;
}

}  // namespace

bool plausible_paper_abstract(std::string_view candidate) { return abstract_checks(candidate, 30, 60); }

bool plausible_labelled_abstract(std::string_view candidate) {
  // Trimmed here as well as in the shared checks, because the sentence end must be the last
  // visible character and not a trailing space.
  const std::string_view t = tk::trim(candidate);
  return abstract_checks(t, 6, 20) && tk::ends_with_any(t, {".", "!", "?", "\u3002", "\uff0e"});
}

std::optional<std::string> title_from_ocr_cover(std::string_view text) {
  const std::vector<std::string_view> lines = tk::lines(text);
  std::vector<std::string> collected;
  std::size_t collected_bytes = 0;
  // An empty `collected` means the scan is still above the title, where unsuitable lines are
  // passed over. Once a line is held, most such lines end the title instead.
  for (std::size_t i = 0; i < lines.size() && i < 18; ++i) {
    std::string_view w = tk::trim(lines[i]);
    std::size_t len = 0;
    while (!w.empty() && !uc::is_alphanumeric(tk::decode_at(w, 0, &len))) w.remove_prefix(len);
    w = tk::trim(w);

    const std::vector<std::string_view> ws = tk::words(w);
    // These two tests must come before the length test below. A two-word byline or a short
    // university line would otherwise be skipped as too short, and collecting would run on past
    // the end of the title.
    if (!collected.empty()) {
      if (ws.size() == 2 && begins_upper(ws[0]) && begins_upper(ws[1])) break;
      if (tk::contains(tk::upper(w), "UNIVERSITY")) break;
    }
    if (tk::char_count(w) < 15 || ws.size() < 3) continue;
    // Bylines are judged as banners are: passed over above the title, its
    // end below it.
    if (h::looks_like_template_or_header(w) || h::looks_like_affiliation_line(w) ||
        h::looks_like_author_byline(w) || h::looks_like_unmarked_names(w)) {
      if (!collected.empty()) break;
      continue;
    }
    if (!collected.empty()) {
      // A continuation line needs at least two capitalised words; the first title line is not held
      // to this.
      std::size_t capitalised = 0;
      for (std::string_view x : ws) capitalised += begins_upper(x);
      if (capitalised < 2 || h::looks_like_author_names_only(w)) break;
    }
    collected.emplace_back(w);
    collected_bytes += w.size();
    // The line that crosses the limit is kept: lines of 100 and 90 bytes are both collected, and
    // then the scan stops.
    if (collected.size() == 4 || collected_bytes > 180) break;
  }
  if (collected.empty()) return std::nullopt;

  std::string joined;
  for (std::size_t i = 0; i < collected.size(); ++i) {
    if (i) joined.push_back(' ');
    joined += collected[i];
  }
  joined = platform::text::replace_all(joined, ": :", ": ");
  // A closing colon would make the title check refuse the result, so it is cut off first. `out` is
  // a view into `joined`, which must stay unchanged from here on.
  std::string_view out = tk::trim(joined);
  while (!out.empty() && out.back() == ':') out.remove_suffix(1);
  out = tk::trim(out);
  // The title's own footnote mark, read as a character of its last word.
  const std::string title = title::without_footnote_marks(out);
  if (!plausible_paper_title(title)) return std::nullopt;
  return title;
}

namespace {

// The alphanumeric characters of a word, as written.
std::string alnum_of(std::string_view w) {
  std::string out;
  for (tk::CodePoint c : tk::CodePoints(w))
    if (uc::is_alphanumeric(c.cp)) out.append(w.substr(c.offset, c.len));
  return out;
}

// The leading text's own writing of `title`, whose compact form `ct` it
// holds: the same words, letter for letter, with the text's punctuation
// ("kern – Kernel Methods in C" for "kern - Kernel Methods in C"). Nothing
// when the words differ in more than punctuation (case, a broken word).
std::optional<std::string> own_spelling(std::string_view title, const std::string& ct, std::string_view text) {
  // `compact` and `source` grow in step. For "A–b" they are "ab" and {0, 4}, since the dash takes
  // three bytes; a character that yields several compact bytes repeats its offset for each.
  std::string compact;
  std::vector<std::size_t> source;  // byte of the text each compact byte comes from
  for (tk::CodePoint c : tk::CodePoints(text)) {
    if (!uc::is_alphanumeric(c.cp)) continue;
    uc::append_lower(compact, c.cp);
    source.resize(compact.size(), c.offset);
  }
  const std::size_t at = compact.find(ct);
  // An empty key would be found at 0 and make the index of its last byte below wrap around, so it
  // is refused before `source` is read.
  if (ct.empty() || at == std::string::npos) return std::nullopt;
  std::size_t from = source[at];
  std::size_t len = 0;
  tk::decode_at(text, source[at + ct.size() - 1], &len);
  std::size_t to = source[at + ct.size() - 1] + len;
  // The title's own marks before its first letter and after its last ("?").
  const std::string_view t = tk::trim(title);
  // For "Why C?" the first alphanumeric is at 0 and the last ends at 5, which leaves an empty
  // prefix and the suffix "?". The span is widened by these marks only where the text has the very
  // same bytes beside it.
  std::size_t first_alnum = t.size(), last_alnum_end = 0;
  for (tk::CodePoint c : tk::CodePoints(t)) {
    if (!uc::is_alphanumeric(c.cp)) continue;
    first_alnum = std::min(first_alnum, c.offset);
    last_alnum_end = c.offset + c.len;
  }
  const std::string_view prefix = t.substr(0, first_alnum), suffix = t.substr(std::max(last_alnum_end, first_alnum));
  if (!prefix.empty() && from >= prefix.size() && text.substr(from - prefix.size(), prefix.size()) == prefix)
    from -= prefix.size();
  if (!suffix.empty() && text.substr(to, suffix.size()) == suffix) to += suffix.size();
  const std::string span = tk::joined_words(text.substr(from, to - from));
  // No result either when the text differs at most in white space, as the embedded title then
  // serves as it stands.
  if (tk::words(span) == tk::words(title) || !same_words(span, title)) return std::nullopt;
  return span;
}

}  // namespace

// Words are paired by position after splitting at white space, so "kernel-based" and "kernel
// based" differ in count and fail. A dash standing alone is a word too; it reduces to nothing and
// matches any other lone mark.
bool same_words(std::string_view a, std::string_view b) {
  const auto wa = tk::words(a), wb = tk::words(b);
  if (wa.size() != wb.size()) return false;
  for (std::size_t i = 0; i < wa.size(); ++i)
    if (alnum_of(wa[i]) != alnum_of(wb[i])) return false;
  return true;
}

std::optional<std::string> corroborated_embedded_title(const std::optional<std::string>& extracted,
                                                       const std::string& embedded,
                                                       const std::optional<std::string>& alternate,
                                                       std::string_view leading_text) {
  const std::string ce = compact_alphanumeric(embedded);
  const std::string cl =
      compact_alphanumeric(leading_text.substr(0, tk::prefix_bytes(leading_text, 8000)));

  // The floor of 24 key bytes keeps a short title from being confirmed by a chance match in the
  // text.
  if (plausible_paper_title(embedded) && ce.size() >= 24) {
    if (tk::contains(cl, ce)) {
      const std::string_view lead = leading_text.substr(0, tk::prefix_bytes(leading_text, 8000));
      if (auto own = own_spelling(embedded, ce, lead); own && plausible_paper_title(*own)) return own;
      return embedded;
    }
    // The alternate is consulted only when there is no extracted title. A candidate whose key
    // opens the embedded title's key confirms it, as when the page text gave only the title's
    // first line.
    const std::optional<std::string>& other = extracted ? extracted : alternate;
    if (other) {
      const std::string co = compact_alphanumeric(*other);
      if (co.size() >= 24 && starts_with_bytes(ce, co)) return embedded;
    }
  }

  // The longest leading run of five or more words found in the leading text
  // (an embedded title with a journal name or other tail appended).
  const std::vector<std::string_view> ws = tk::words(embedded);
  // Counting down makes the first hit the longest. The full length is tried too, so a title
  // refused above for a closing colon gets another chance without it. With fewer than five words
  // the loop does not run.
  for (std::size_t k = ws.size(); k >= 5; --k) {
    std::string p;
    for (std::size_t i = 0; i < k; ++i) {
      if (i) p.push_back(' ');
      p.append(ws[i]);
    }
    // Cutting between words can leave a dangling dash or comma, which is removed one whole
    // character at a time.
    while (!p.empty()) {
      const std::size_t b = tk::floor_char_boundary(p, p.size() - 1);
      std::size_t len = 0;
      if (uc::is_alphanumeric(tk::decode_at(p, b, &len))) break;
      p.resize(b);
    }
    const std::string cp = compact_alphanumeric(p);
    if (cp.size() >= 24 && plausible_paper_title(p) && tk::contains(cl, cp)) return p;
  }
  return std::nullopt;
}

std::string choose_import_title(const std::optional<std::string>& extracted,
                                const std::optional<std::string>& embedded,
                                const std::optional<std::string>& alternate,
                                std::string_view leading_text, std::string_view fallback) {
  if (embedded) {
    if (auto chosen = corroborated_embedded_title(extracted, *embedded, alternate, leading_text))
      return *chosen;
  }
  const bool alternate_ok = alternate && plausible_paper_title(*alternate);
  if (extracted && plausible_paper_title(*extracted)) {
    // The alternate wins only as a longer form of the extracted title: with an extracted key of 30
    // bytes, an alternate key must begin with it and have at least 38.
    if (alternate_ok) {
      const std::string cx = compact_alphanumeric(*extracted);
      const std::string ca = compact_alphanumeric(*alternate);
      if (cx.size() >= 20 && starts_with_bytes(ca, cx) && ca.size() >= cx.size() + 8)
        return *alternate;
    }
    return *extracted;
  }
  if (alternate_ok) return *alternate;
  // The fallback is returned unjudged, so the result is only as good a title as the caller
  // supplies.
  return std::string(fallback);
}

}  // namespace utils::paper_extract::metadata
