/*
 * Turns text into model token ids and back, following a tokenizer JSON document. from_json builds
 * one object per stage (normalizer, pre-tokenizer, model, post-processor, decoder) and loads the
 * added tokens, truncation and padding. Encoding first cuts out added tokens that match the raw
 * text; the pieces between them are decoded to code points, normalized, split into words and given
 * to the model, which appends ids to a shared Seq. Truncation, special tokens and padding then
 * follow in that order, since each counts on the length the one before leaves. Decoding maps ids
 * to token texts and joins them.
 */
#include "platform/tokenizer.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "platform/base64.h"
#include "platform/fs.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace platform::tokenizer {

namespace {

using json = nlohmann::json;
using U32 = std::u32string;

// ------------------------------------------------------------------ UTF helpers

// Invalid bytes become U+FFFD, which the BERT normalizer then drops.
void decode_utf8(std::string_view s, U32& out) {
  // The output buffer is replaced, not appended to, so callers can reuse one across calls. The
  // byte count is an upper bound for the reserve, because each code point consumes at least one
  // byte.
  out.clear();
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Runs of ASCII are measured first and widened in one go, which spares the general decoder
      // for the commonest text.
      std::size_t j = i;
      while (j < n && static_cast<unsigned char>(s[j]) < 0x80) ++j;
      const std::size_t old = out.size();
      out.resize(old + (j - i));
      // The cast to unsigned char comes before the widening, so a byte can never be sign-extended
      // into a huge code point.
      for (std::size_t k = i; k < j; ++k) out[old + (k - i)] = static_cast<unsigned char>(s[k]);
      i = j;
      continue;
    }
    std::size_t len = 1;
    // A malformed byte comes back as U+FFFD with length 1, so `i` always moves on: the bytes 41 FF
    // 42 give U+0041, U+FFFD, U+0042.
    out.push_back(platform::text::decode_at(s, i, &len));
    i += len;
  }
}

// The reserve is only a lower bound, one byte per character; the string grows for longer forms.
// append_utf8 writes U+FFFD for a surrogate or a value above U+10FFFF.
std::string encode_utf8(const char32_t* s, std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) platform::text::append_utf8(out, s[i]);
  return out;
}

// ------------------------------------------------------------------ character classes

bool is_whitespace(char32_t c) { return platform::text::is_unicode_whitespace(c); }

// General category Other (Cc, Cf, Cs, Co, Cn).
bool is_other(char32_t c) {
  // The category comes from ICU's tables. Unassigned code points count as Other too, so which
  // characters the cleaning step drops depends on the Unicode version of the linked ICU.
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return true;
    default:
      return false;
  }
}

// The four ranges take in every printable ASCII character that is not a letter, a digit or the
// space. That includes $ + < = > ^ ` | ~, which Unicode files under symbols and
// is_unicode_punctuation would refuse.
bool is_ascii_punctuation(char32_t c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
         (c >= 123 && c <= 126);
}

// Covers the seven punctuation categories and no symbol category, so the euro sign, a currency
// symbol, does not count.
bool is_unicode_punctuation(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// The two rules differ for symbols: an ASCII + stands apart as a word of its own, while the
// multiplication sign U+00D7, a mathematical symbol, stays inside its word.
bool is_bert_punctuation(char32_t c) {
  if (c < 0x80) return is_ascii_punctuation(c);
  return is_unicode_punctuation(c);
}

// Decides the word edges for single-word added tokens in find_added. For ASCII, setting bit 0x20
// folds the upper-case letters onto the lower-case ones: Q (0x51) becomes q (0x71), while @ lands
// on 0x60 and [ on 0x7B, just outside a to z. The underscore is not alphanumeric and so counts as
// a word edge.
bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// The CJK ideograph blocks that BERT sets apart as words of their own. The
// range starting at 0x2B920 (not 0x2B820) is kept as the established BERT
// tokenizers have it, so ids agree with theirs.
bool is_chinese_char(char32_t c) {
  // Japanese kana and Korean syllables lie outside these ranges and stay joined to their
  // neighbours. The lowest bound, 0x3400, is also tested in BertNormalizer before the call, so the
  // two must change together.
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
         (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Full lower-case mapping of one character without context: the simple
// mapping, except U+0130, whose full lower case is two characters.
void push_lower(U32& out, char32_t c) {
  if (c < 0x80) {
    out.push_back((c >= 'A' && c <= 'Z') ? c + 32 : c);
  } else if (c == 0x130) {
    // U+0130 becomes i followed by the combining dot above. When accents were stripped first, it
    // normally reaches this function already reduced to a plain I.
    out.push_back(U'i');
    out.push_back(0x307);
  } else {
    out.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  }
}


// ------------------------------------------------------------------ JSON helpers

struct LoadError {
  // Thrown by the loading helpers and by stage constructors, and turned into an error result in
  // from_json. It does not derive from std::exception, so it needs the catch clause of its own
  // there.
  std::string message;
};

// Returns a reference into the document, which must outlive it. A field that is present but null
// is returned as it is, unlike in optional_member; the type check that follows then refuses it.
const json& member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw LoadError{std::string("missing field `") + key + "`"};
  return *it;
}

// Absent and null mean the same here, so `"normalizer": null` loads as no normalizer. The pointer
// refers into the document and must not be kept beyond it.
const json* optional_member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// The type is checked before the conversion so that the message can name the field; `what` serves
// only that message.
std::string get_string(const json& v, const char* what) {
  if (!v.is_string()) throw LoadError{std::string("invalid type for `") + what + "`, expected a string"};
  return v.get<std::string>();
}

std::uint64_t get_uint(const json& v, const char* what) {
  // A non-negative integer passes whether the JSON library holds it as signed or unsigned.
  // Negative numbers and floating-point values such as 3.0 are refused.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
    throw LoadError{std::string("invalid type for `") + what + "`, expected an unsigned integer"};
  return v.get<std::uint64_t>();
}

bool get_bool(const json& v, const char* what) {
  if (!v.is_boolean()) throw LoadError{std::string("invalid type for `") + what + "`, expected a boolean"};
  return v.get<bool>();
}

// The object check comes first, so a stage given as a bare string reports a wrong type instead of
// a missing `type` field.
std::string type_of(const json& obj, const char* stage) {
  if (!obj.is_object()) throw LoadError{std::string("invalid type for `") + stage + "`, expected an object"};
  return get_string(member(obj, "type"), "type");
}

// ------------------------------------------------------------------ pipeline stages

// One piece of the text on its way through the pipeline; ids and tokens
// accumulate in `Seq`.
struct Seq {
  // `ids` and `tokens` grow together while `want_tokens` is set; otherwise `tokens` stays empty.
  // `type_ids` stays empty until run() has all the model's ids, so models that roll back ids need
  // not touch it.
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> type_ids;
  std::vector<std::string> tokens;
  bool want_tokens = false;
  // How many padding entries run() put on each side; encode() needs them to zero the attention
  // mask.
  std::size_t pad_before = 0, pad_after = 0;
  // Model ids beyond this count are cut by truncation anyway, so the work
  // may stop once it is reached.
  std::size_t budget = SIZE_MAX;

  std::size_t size() const { return ids.size(); }
  // The way for models to add an id: it keeps `tokens` in step with `ids`, which the rollback in
  // WordPiece and the cutting in run() rely on.
  void push(std::uint32_t id, std::string_view token) {
    ids.push_back(id);
    if (want_tokens) tokens.emplace_back(token);
  }
};

// A stage that rewrites the whole text in place. It may change the length, so positions taken
// before normalize() no longer hold after it.
class Normalizer {
 public:
  virtual ~Normalizer() = default;
  virtual void normalize(U32& s) const = 0;
  // True when normalizing the parts of a text cut before ASCII white space
  // gives the normalized whole.
  virtual bool blockwise() const { return false; }
};

class BertNormalizer final : public Normalizer {
 public:
  // Each step maps characters one by one, except the canonical reordering
  // of NFD, which never crosses a starter such as a space.
  bool blockwise() const override { return true; }
  BertNormalizer(bool clean_text, bool chinese, bool strip_accents, bool lowercase)
      : clean_text_(clean_text), chinese_(chinese), strip_accents_(strip_accents), lowercase_(lowercase) {}

  // The steps run in a fixed order: cleaning and spacing in one pass, then accents, then case. The
  // result is built apart and swapped in at the end.
  void normalize(U32& s) const override {
    U32 out;
    // Since one input character writes three at most, the raw pointer `w` needs no bounds check:
    // 10 characters get room for 30. A step that wrote more per character would have to raise this
    // factor.
    out.resize(s.size() * 3);  // an ideograph may become three characters
    char32_t* w = out.data();
    // Stays true while every input character is below 0x80. Decomposition cannot change such text
    // and lower-casing it only concerns A to Z, so both take the short way below.
    bool ascii = true;
    for (char32_t c : s) {
      if (c < 0x80) {
        // Of the ASCII control characters only tab, line feed and carriage return survive, as
        // spaces; the others vanish without leaving a gap. So a, tab, b, U+0001, c becomes `a bc`.
        if (clean_text_ && (c < 0x20 || c == 0x7F)) {
          if (c != U'\t' && c != U'\n' && c != U'\r') continue;
          c = U' ';
        }
        *w++ = c;
        continue;
      }
      ascii = false;
      if (clean_text_) {
        // The drop test runs before the white-space test, and the order shows: U+0085 is white
        // space but also a control character, so it is removed, while the no-break space U+00A0
        // becomes a plain space.
        if (c == 0xFFFD || is_other(c)) continue;
        if (is_whitespace(c)) c = U' ';
      }
      // The added spaces make a later split at white space cut the ideograph out as its own word.
      // Two in a row get two spaces between them, which do no harm because the splitters emit no
      // empty words. The 0x3400 test spares most characters the range checks.
      if (chinese_ && c >= 0x3400 && is_chinese_char(c)) {
        *w++ = U' ';
        *w++ = c;
        *w++ = U' ';
      } else {
        *w++ = c;
      }
    }
    // Cuts the oversized buffer down to what was written; without this, trailing zero characters
    // would enter the text.
    out.resize(static_cast<std::size_t>(w - out.data()));
    // Accents go before case, so the lower-casing below sees base letters.
    if (strip_accents_ && !ascii) strip_accents(out);
    if (lowercase_) {
      if (ascii) {
        for (char32_t& c : out)
          if (c >= U'A' && c <= U'Z') c += 32;
      } else {
        U32 lower;
        lower.reserve(out.size() + 4);
        for (char32_t c : out) push_lower(lower, c);
        out.swap(lower);
      }
    }
    s.swap(out);
  }

 private:
  // Canonical decomposition, then every non-spacing mark removed.
  static void strip_accents(U32& s) {
    // If ICU reports a failure, here or in the decomposition, the function returns early and the
    // text keeps its accents; no error reaches the caller.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return;
    icu::UnicodeString src = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(s.data()),
                                                          static_cast<int32_t>(s.size()));
    icu::UnicodeString dec = nfd->normalize(src, status);
    if (U_FAILURE(status)) return;
    U32 out;
    out.reserve(static_cast<std::size_t>(dec.length()));
    // ICU strings hold UTF-16 units, so the index moves by one or two units per character.
    for (int32_t i = 0; i < dec.length();) {
      UChar32 c = dec.char32At(i);
      i += U16_LENGTH(c);
      // Only non-spacing marks go; spacing and enclosing marks stay. An é decomposes to e and
      // U+0301 and leaves e. Nothing is composed again, so a Hangul syllable remains as its
      // separate jamo.
      if (u_charType(c) == U_NON_SPACING_MARK) continue;
      out.push_back(static_cast<char32_t>(c));
    }
    s.swap(out);
  }

  bool clean_text_, chinese_, strip_accents_, lowercase_;
};

// A SentencePiece normalization map: a double-array trie over UTF-8 bytes
// whose values point into a blob of NUL-terminated replacement texts. At
// each position the longest key that matches is replaced by its text; a
// character that starts no key is kept.
class PrecompiledNormalizer final : public Normalizer {
 public:
  // Copies what it needs, so the caller's blob may go away afterwards. The layout is a 4-byte
  // little-endian trie size, the trie as 32-bit units, then the replacement texts. With 20 bytes
  // and a trie size of 8, there are 2 units and the texts are the last 8 bytes.
  explicit PrecompiledNormalizer(std::string_view blob) {
    if (blob.empty()) return;  // no map: the text stays as it is
    if (blob.size() < 4) throw LoadError{"invalid `precompiled_charsmap`: too short"};
    const std::uint32_t trie_bytes = read_u32(blob.data());
    // The length check above keeps `blob.size() - 4` from wrapping below zero, so this comparison
    // bounds the reads in the loop.
    if (trie_bytes % 4 != 0 || trie_bytes > blob.size() - 4)
      throw LoadError{"invalid `precompiled_charsmap`: bad trie size"};
    units_.resize(trie_bytes / 4);
    for (std::size_t i = 0; i < units_.size(); ++i) units_[i] = read_u32(blob.data() + 4 + 4 * i);
    normalized_.assign(blob.substr(4 + trie_bytes));
  }

  void normalize(U32& s) const override {
    // Besides skipping needless work, this guards longest_match, which reads the root unit without
    // checking that there is one.
    if (units_.empty() || s.empty()) return;
    const std::string in = encode_utf8(s.data(), s.size());
    std::string out;
    out.reserve(in.size());
    std::size_t pos = 0;
    while (pos < in.size()) {
      std::size_t len = 0;
      std::uint32_t value = 0;
      if (longest_match(std::string_view(in).substr(pos), &len, &value)) {
        // `value` lies inside the text blob, as longest_match has checked. A text runs up to its
        // NUL, or to the end of the blob if none follows. In the blob a, NUL, b, c, NUL, the value
        // 2 finds its end at 4 and gives `bc`.
        const std::size_t end = normalized_.find('\0', value);
        out.append(normalized_, value, (end == std::string::npos ? normalized_.size() : end) - value);
        pos += len;
      } else {
        // An unmatched character is copied whole, so the next search begins at a character start
        // and never inside a multi-byte sequence.
        std::size_t clen = 1;
        platform::text::append_utf8(out, platform::text::decode_at(in, pos, &clen));
        pos += clen;
      }
    }
    decode_utf8(out, s);
  }

 private:
  // Assembles the bytes by hand, so the result does not depend on the machine's byte order or on
  // the alignment of `p`.
  static std::uint32_t read_u32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }
  // The offset sits in the bits from 10 up; bit 9 asks for 8 more bits of shift, since 0x200 >> 6
  // is 8. An upper part of 3 gives 3 with bit 9 clear and 3 << 8 = 768 with it set.
  static std::uint32_t offset_of(std::uint32_t unit) { return (unit >> 10) << ((unit & (1u << 9)) >> 6); }
  // Bit 31 is kept in the label on purpose: a unit with that bit set can never equal an input
  // byte, so a value unit is not mistaken for a child node.
  static std::uint32_t label_of(std::uint32_t unit) { return unit & ((1u << 31) | 0xFFu); }
  static bool has_leaf(std::uint32_t unit) { return ((unit >> 8) & 1u) != 0; }
  static std::uint32_t value_of(std::uint32_t unit) { return unit & ((1u << 31) - 1); }

  // The longest key that `s` starts with; positions outside the trie or
  // values outside the text blob end the search (a damaged map replaces
  // nothing there).
  bool longest_match(std::string_view s, std::size_t* len, std::uint32_t* value) const {
    bool found = false;
    // `node` alternates between two meanings: after an offset is applied it is the base of a
    // node's children, and after the XOR with a byte it is the slot of one child.
    std::size_t node = offset_of(units_[0]);
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      // Label 0 is the slot where a key's value sits, so a NUL in the text must not be followed as
      // if it were a child.
      if (c == 0) break;
      node ^= c;
      if (node >= units_.size()) break;
      const std::uint32_t unit = units_[node];
      // Slots are shared among nodes, so the label has to confirm that this one belongs to the
      // current node and byte.
      if (label_of(unit) != c) break;
      node ^= offset_of(unit);
      if (node >= units_.size()) break;
      // The flag says that a key ends here; its value is then the unit at the children's base. The
      // loop goes on after a hit, so with the keys `a` and `ab` the text `abc` sets the length to
      // 1, then to 2, and stops at c with 2.
      if (has_leaf(unit)) {
        const std::uint32_t v = value_of(units_[node]);
        if (v >= normalized_.size()) break;
        *len = i + 1;
        *value = v;
        found = true;
      }
    }
    return found;
  }

  std::vector<std::uint32_t> units_;
  std::string normalized_;
};

// Replaces every match of a literal text or of a regular expression.
class ReplaceNormalizer final : public Normalizer {
 public:
  // When a pattern is given, normalize() uses it and never looks at `literal`.
  ReplaceNormalizer(std::string literal, std::optional<platform::regex::Regex> pattern, std::string content)
      : literal_(std::move(literal)), pattern_(std::move(pattern)), content_(std::move(content)) {}

  void normalize(U32& s) const override {
    const std::string in = encode_utf8(s.data(), s.size());
    std::string out;
    if (pattern_) {
      // `at` is the end of the last match, and the text between matches is copied over. Matches
      // must come in order and without overlap, or `m.start - at` would wrap. For `aXXb` with a
      // match at [1, 3) and the content `-`, the result is `a-b`.
      std::size_t at = 0;
      for (const auto& m : pattern_->find_all(in)) {
        out.append(in, at, m.start - at);
        // The content goes in as it stands; group references in it are not expanded.
        out += content_;
        at = m.end;
      }
      out.append(in, at, std::string::npos);
    } else {
      // An empty literal leaves the text unchanged.
      out = literal_.empty() ? in : platform::text::replace_all(in, literal_, content_);
    }
    decode_utf8(out, s);
  }

 private:
  std::string literal_;
  std::optional<platform::regex::Regex> pattern_;
  std::string content_;
};

// Removes white space at the start and or the end.
class StripNormalizer final : public Normalizer {
 public:
  StripNormalizer(bool left, bool right) : left_(left), right_(right) {}
  // The second loop stops at `b`, so a text of nothing but white space ends up empty instead of
  // crossing over. Stripping depends on where the text ends, so this stage does not declare itself
  // blockwise.
  void normalize(U32& s) const override {
    std::size_t b = 0, e = s.size();
    if (left_)
      while (b < e && is_whitespace(s[b])) ++b;
    if (right_)
      while (e > b && is_whitespace(s[e - 1])) --e;
    s = s.substr(b, e - b);
  }

 private:
  bool left_, right_;
};

// Runs its parts in the order of the file, each on the result of the one before. It keeps the
// default blockwise() of false, so a pipeline with a sequence here is always run over whole
// pieces.
class SequenceNormalizer final : public Normalizer {
 public:
  explicit SequenceNormalizer(std::vector<std::unique_ptr<Normalizer>> parts) : parts_(std::move(parts)) {}
  void normalize(U32& s) const override {
    for (const auto& p : parts_) p->normalize(s);
  }

 private:
  std::vector<std::unique_ptr<Normalizer>> parts_;
};

using Span = std::pair<std::size_t, std::size_t>;  // [begin, end) in code points

// split() may rewrite `s` and its spans refer to the rewritten text, so a caller must index the
// string it passed in as it stands after the call.
class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;
  // Appends the words of `s` to `words` as spans of `s`, which a
  // pre-tokenizer that changes characters (Metaspace) rewrites first.
  virtual void split(U32& s, std::vector<Span>& words) const = 0;
  // True when no word ever spans white space.
  virtual bool splits_at_whitespace() const { return false; }
};

// Splits at white space (removed) and isolates every punctuation character.
class BertPreTokenizer final : public PreTokenizer {
 public:
  bool splits_at_whitespace() const override { return true; }
  // `start` marks where the open word begins. White space closes the word and is skipped;
  // punctuation closes it and adds a one-character word. `hi, you` gives [0, 2), [2, 3) and [4,
  // 7).
  void split(U32& s, std::vector<Span>& words) const override {
    std::size_t start = 0;
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
      char32_t c = s[i];
      // ASCII is settled by plain comparisons, with 9 to 13 being tab to carriage return, so the
      // Unicode lookups run only for the rest.
      if (c < 0x80) {
        if (c == U' ' || (c >= 9 && c <= 13)) {
          // The test keeps empty words out when separators follow one another or open the text.
          if (i > start) words.emplace_back(start, i);
          start = i + 1;
        } else if (is_ascii_punctuation(c)) {
          if (i > start) words.emplace_back(start, i);
          words.emplace_back(i, i + 1);
          start = i + 1;
        }
        continue;
      }
      if (is_whitespace(c)) {
        if (i > start) words.emplace_back(start, i);
        start = i + 1;
      } else if (is_bert_punctuation(c)) {
        if (i > start) words.emplace_back(start, i);
        words.emplace_back(i, i + 1);
        start = i + 1;
      }
    }
    // The last word has no separator after it to close it.
    if (n > start) words.emplace_back(start, n);
  }
};

// Splits at white space, which is removed.
class WhitespaceSplit final : public PreTokenizer {
 public:
  bool splits_at_whitespace() const override { return true; }
  // Runs of white space give no empty words: `a  b` with two spaces gives [0, 1) and [3, 4).
  void split(U32& s, std::vector<Span>& words) const override {
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (!is_whitespace(s[i])) continue;
      if (i > start) words.emplace_back(start, i);
      start = i + 1;
    }
    if (s.size() > start) words.emplace_back(start, s.size());
  }
};

// SentencePiece's view of spaces: every U+0020 becomes the replacement
// character (U+2581), which is put in front of a piece that does not start
// with it, and each word then starts at a replacement character.
class Metaspace final : public PreTokenizer {
 public:
  Metaspace(char32_t replacement, bool prepend, bool split) : replacement_(replacement), prepend_(prepend), split_(split) {}
  // With prepending and splitting on, `Hey you` becomes ▁Hey▁you and the spans are [0, 4) and [4,
  // 8). An empty text gets no replacement character and no word.
  void split(U32& s, std::vector<Span>& words) const override {
    if (s.empty()) return;
    // Only U+0020 is exchanged. Tabs and other white space stay inside the words, which is why
    // splits_at_whitespace() remains false here.
    for (char32_t& c : s)
      if (c == U' ') c = replacement_;
    // The insertion shifts every position, so it has to come before the first span is recorded.
    if (prepend_ && s[0] != replacement_) s.insert(s.begin(), replacement_);
    if (!split_) {
      words.emplace_back(0, s.size());
      return;
    }
    std::size_t start = 0;
    // Begins at 1 because the first character opens the first word whatever it is. Of two
    // replacement characters in a row the first becomes a word alone: ▁▁a gives [0, 1) and [1, 3).
    for (std::size_t i = 1; i < s.size(); ++i) {
      if (s[i] != replacement_) continue;
      words.emplace_back(start, i);
      start = i;
    }
    words.emplace_back(start, s.size());
  }

 private:
  char32_t replacement_;
  bool prepend_, split_;
};

// Each pre-tokenizer splits the words of the one before it.
class SequencePreTokenizer final : public PreTokenizer {
 public:
  explicit SequencePreTokenizer(std::vector<std::unique_ptr<PreTokenizer>> parts) : parts_(std::move(parts)) {}
  // One part that splits at white space is enough, because the others work only within the words
  // it leaves or cut its input further.
  bool splits_at_whitespace() const override {
    for (const auto& p : parts_)
      if (p->splits_at_whitespace()) return true;
    return false;
  }
  // A part may rewrite characters, so each round rebuilds the text from the processed words and
  // moves the spans along. For `a b` through WhitespaceSplit and a prepending Metaspace, the spans
  // [0, 1) and [2, 3) turn into the text ▁a▁b with [0, 2) and [2, 4).
  void split(U32& s, std::vector<Span>& words) const override {
    // An empty list acts as if there were no pre-tokenizer: the whole text is one word.
    if (parts_.empty()) {
      if (!s.empty()) words.emplace_back(0, s.size());
      return;
    }
    std::vector<Span> current;
    parts_[0]->split(s, current);
    for (std::size_t p = 1; p < parts_.size(); ++p) {
      U32 joined;
      std::vector<Span> next;
      for (const auto& [b, e] : current) {
        U32 piece = s.substr(b, e - b);
        std::vector<Span> sub;
        parts_[p]->split(piece, sub);
        // Must be read before the piece is appended, as it is the position where the piece will
        // start.
        const std::size_t base = joined.size();
        joined += piece;
        for (const auto& [sb, se] : sub)
          if (se > sb) next.emplace_back(base + sb, base + se);
      }
      // Text and spans are replaced together, since the new spans are only meaningful against the
      // new text. Characters between the old words are gone from here on.
      s.swap(joined);
      current.swap(next);
    }
    words.insert(words.end(), current.begin(), current.end());
  }

 private:
  std::vector<std::unique_ptr<PreTokenizer>> parts_;
};

// Together with std::equal_to<>, the `is_transparent` tag lets the maps be searched with a
// string_view, so a lookup builds no temporary string.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Vocab = std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>>;

template <class Map>
std::optional<std::uint32_t> find_id(const Map& vocab, std::string_view token) {
  auto it = vocab.find(token);
  if (it == vocab.end()) return std::nullopt;
  return it->second;
}

// The token of an id, from a vocabulary map; built on first use, since only
// decoding asks for it.
class ReverseVocab {
 public:
  std::optional<std::string> find(const Vocab& vocab, std::uint32_t id) const {
    // The map is filled from const methods that several threads may enter at once; call_once lets
    // one build it while the others wait. Only the first caller's `vocab` is read, so each
    // instance must always be used with the same map.
    std::call_once(built_, [&] {
      by_id_.reserve(vocab.size());
      // Stores pointers to the keys instead of copies, so the vocabulary must stay alive and keep
      // its entries. Where two tokens share an id, the one met first in the map's own order is
      // kept.
      for (const auto& [token, i] : vocab) by_id_.emplace(i, &token);
    });
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return std::nullopt;
    return *it->second;
  }

 private:
  mutable std::once_flag built_;
  mutable std::unordered_map<std::uint32_t, const std::string*> by_id_;
};

class Model {
 public:
  virtual ~Model() = default;
  // Appends the ids of one word to `seq` and must leave the ids already there alone.
  virtual Result<void> tokenize(const char32_t* word, std::size_t len, Seq& seq) const = 0;
  virtual std::optional<std::uint32_t> token_to_id(std::string_view token) const = 0;
  virtual std::optional<std::string> id_to_token(std::uint32_t id) const = 0;
  virtual std::size_t vocab_size() const = 0;
  // False when tokenize can never fail, so skipping words changes nothing.
  virtual bool can_fail() const = 0;
  virtual std::optional<std::uint32_t> unknown_id() const = 0;
};

// Greedy longest-match-first sub-words; a word that cannot be covered, or
// that is longer than the per-word limit, becomes the unknown token.
class WordPiece final : public Model {
 public:
  // A vocabulary without the unknown token still loads; `unk_id_` then stays empty and only a word
  // that needs it fails.
  WordPiece(Vocab vocab, std::string unk, std::string prefix, std::size_t max_chars)
      : vocab_(std::move(vocab)), unk_(std::move(unk)), prefix_(std::move(prefix)), max_chars_(max_chars) {
    auto it = vocab_.find(unk_);
    if (it != vocab_.end()) unk_id_ = it->second;
  }

  std::optional<std::string> id_to_token(std::uint32_t id) const override { return reverse_.find(vocab_, id); }

  Result<void> tokenize(const char32_t* word, std::size_t len, Seq& seq) const override {
    // The limit counts characters, not bytes. With a limit of 100, a word of 101 characters
    // becomes a single unknown token without any lookup.
    if (len > max_chars_) return push_unk(seq);
    // These buffers keep their capacity from word to word, and each thread has its own, so
    // concurrent calls do not share them.
    thread_local std::string utf8;
    thread_local std::vector<std::size_t> offsets;
    thread_local std::string key;
    utf8.clear();
    offsets.clear();
    for (std::size_t i = 0; i < len; ++i) {
      // Entry i is the byte where character i starts, and one last entry holds the total, so any
      // range of characters can be cut out without decoding again. For `aéb` the entries are 0, 1,
      // 3 and 4.
      offsets.push_back(utf8.size());
      platform::text::append_utf8(utf8, word[i]);
    }
    offsets.push_back(utf8.size());

    // Remembers where this word's ids begin, for the rollback below.
    const std::size_t first = seq.size();
    std::size_t start = 0;
    // Tries the longest rest of the word first and shortens it until the vocabulary has it. With
    // `play` and `##ing` and the prefix `##`, `playing` shrinks from 7 characters to `play`, then
    // `ing` is found at once as `##ing`.
    while (start < len) {
      std::size_t end = len;
      const Vocab::value_type* found = nullptr;
      while (start < end) {
        std::string_view piece(utf8.data() + offsets[start], offsets[end] - offsets[start]);
        Vocab::const_iterator it;
        // Past the word's start a piece is looked up with the continuation prefix, so the same
        // letters can have one id at the beginning and another further in.
        if (start > 0) {
          key.assign(prefix_);
          key.append(piece);
          it = vocab_.find(std::string_view(key));
        } else {
          it = vocab_.find(piece);
        }
        if (it != vocab_.end()) {
          found = &*it;
          break;
        }
        // Shortens by one character, not by one byte, so no lookup key ends inside a multi-byte
        // sequence.
        --end;
      }
      if (!found) {
        // Pieces already pushed for this word are taken back, so it yields either full coverage or
        // exactly one unknown token, never a mixture.
        seq.ids.resize(first);
        if (seq.want_tokens) seq.tokens.resize(first);
        return push_unk(seq);
      }
      seq.push(found->second, found->first);
      // A match covers at least one character, because the inner loop runs only while `start <
      // end`; the outer loop therefore always ends.
      start = end;
    }
    return {};
  }

  std::optional<std::uint32_t> token_to_id(std::string_view token) const override { return find_id(vocab_, token); }
  std::size_t vocab_size() const override { return vocab_.size(); }
  // Without an unknown token any word might fail. run() then gives up the early stop, so that an
  // error in a late word is still reported.
  bool can_fail() const override { return !unk_id_.has_value(); }
  std::optional<std::uint32_t> unknown_id() const override { return unk_id_; }

 private:
  Result<void> push_unk(Seq& seq) const {
    if (!unk_id_) return err("WordPiece error: Missing " + unk_ + " token from the vocabulary");
    seq.push(*unk_id_, unk_);
    return {};
  }

  Vocab vocab_;
  std::string unk_;
  std::string prefix_;
  std::size_t max_chars_;
  std::optional<std::uint32_t> unk_id_;
  ReverseVocab reverse_;
};

// Whole words looked up in the vocabulary; a word that is not there becomes
// the unknown token.
class WordLevel final : public Model {
 public:
  WordLevel(Vocab vocab, std::string unk) : vocab_(std::move(vocab)), unk_(std::move(unk)) {
    auto it = vocab_.find(unk_);
    if (it != vocab_.end()) unk_id_ = it->second;
  }
  // One lookup per word, with no sub-words and no length limit.
  Result<void> tokenize(const char32_t* word, std::size_t len, Seq& seq) const override {
    const std::string w = encode_utf8(word, len);
    auto it = vocab_.find(std::string_view(w));
    if (it != vocab_.end()) {
      seq.push(it->second, it->first);
      return {};
    }
    if (!unk_id_) return err("WordLevel error: Missing " + unk_ + " token from the vocabulary");
    seq.push(*unk_id_, unk_);
    return {};
  }
  std::optional<std::uint32_t> token_to_id(std::string_view token) const override { return find_id(vocab_, token); }
  std::optional<std::string> id_to_token(std::uint32_t id) const override { return reverse_.find(vocab_, id); }
  std::size_t vocab_size() const override { return vocab_.size(); }
  bool can_fail() const override { return !unk_id_.has_value(); }
  std::optional<std::uint32_t> unknown_id() const override { return unk_id_; }

 private:
  Vocab vocab_;
  std::string unk_;
  std::optional<std::uint32_t> unk_id_;
  ReverseVocab reverse_;
};

// SentencePiece's unigram model: each word is cut into the pieces whose
// scores add up to the most (Viterbi over the characters). A character that
// no piece covers costs the lowest score less 10 and becomes the unknown
// piece; neighbouring unknown characters join into one unknown token.
class Unigram final : public Model {
 public:
  struct Piece {
    std::string text;
    double score;
  };
  // Fills the id map and the character trie from the same list, in which a piece's position is its
  // id. The unknown id is checked here so that later lookups by it stay within `pieces_`.
  Unigram(std::vector<Piece> pieces, std::optional<std::uint32_t> unk_id, bool byte_fallback)
      : pieces_(std::move(pieces)), unk_id_(unk_id), byte_fallback_(byte_fallback) {
    if (unk_id_ && *unk_id_ >= pieces_.size()) throw LoadError{"`unk_id` is out of the vocabulary"};
    double min_score = std::numeric_limits<double>::max();
    nodes_.push_back(-1);
    U32 chars;
    for (std::size_t id = 0; id < pieces_.size(); ++id) {
      min_score = std::min(min_score, pieces_[id].score);
      // Of two pieces with equal text the later one wins, here and in the trie, so both give the
      // same id.
      ids_[pieces_[id].text] = static_cast<std::uint32_t>(id);
      decode_utf8(pieces_[id].text, chars);
      // An empty piece would leave `node` at the root; the check after the loop keeps it out of
      // the trie, where it would match without consuming a character.
      std::uint32_t node = 0;
      for (char32_t c : chars) {
        // The candidate number is the next free node index, and a node is added only if the edge
        // is new, which keeps edge targets and `nodes_` aligned. `ab` creates nodes 1 and 2; `ac`
        // then reuses 1 and adds 3.
        auto [it, fresh] = edges_.try_emplace(edge_key(node, c), static_cast<std::uint32_t>(nodes_.size()));
        if (fresh) nodes_.push_back(-1);
        node = it->second;
      }
      // Of two equal pieces the later one answers, as its id does.
      if (node != 0) nodes_[node] = static_cast<std::int64_t>(id);
    }
    // With a lowest score of -12.5, an unknown character costs -22.5, so a known piece of one
    // character always outscores the unknown step at the same place.
    unk_score_ = (pieces_.empty() ? 0.0 : min_score) - 10.0;
  }

  Result<void> tokenize(const char32_t* word, std::size_t len, Seq& seq) const override {
    if (len == 0) return {};
    // `best[i]` describes the best way found to cut the first i characters: its total score, where
    // its last piece starts and that piece's id.
    struct Best {
      double score = 0;
      std::size_t from = SIZE_MAX;  // none yet
      std::uint32_t id = 0;
    };
    std::vector<Best> best(len + 1);
    best[0].from = 0;
    for (std::size_t at = 0; at < len; ++at) {
      if (best[at].from == SIZE_MAX) continue;
      const double here = best[at].score;
      bool single = false;
      std::uint32_t node = 0;
      // Follows the trie from `at`, so all pieces that start there are found in one walk. A
      // missing edge ends it, as no longer piece can match either.
      for (std::size_t end = at; end < len; ++end) {
        auto it = edges_.find(edge_key(node, word[end]));
        if (it == edges_.end()) break;
        node = it->second;
        const std::int64_t id = nodes_[node];
        // The node is only a stretch inside longer pieces; no piece ends here.
        if (id < 0) continue;
        const double score = here + pieces_[static_cast<std::size_t>(id)].score;
        Best& target = best[end + 1];
        // The comparison is strict, so on equal totals the cut found first stays. As `at` grows,
        // that is the one with the longer last piece.
        if (target.from == SIZE_MAX || score > target.score) target = {score, at, static_cast<std::uint32_t>(id)};
        if (end == at) single = true;
      }
      // If no one-character piece starts here, the unknown step takes its place. Either way the
      // next position is reached, so the end of the word always is too.
      if (!single) {
        if (!unk_id_) return err("Encountered an unknown token but `unk_id` is missing");
        const double score = here + unk_score_;
        Best& target = best[at + 1];
        if (target.from == SIZE_MAX || score > target.score) target = {score, at, *unk_id_};
      }
    }
    // Back from the end; unknown characters next to each other join.
    std::vector<std::pair<Span, bool>> path;
    // Follows the `from` links from the end. `from` is always smaller than `end`, so the walk
    // stops at 0, and the entries are collected last piece first.
    for (std::size_t end = len; end > 0;) {
      const Best& b = best[end];
      // An empty `unk_id_` compares unequal to any id, so nothing counts as unknown then.
      const bool unknown = b.id == unk_id_;
      if (unknown && !path.empty() && path.back().second) {
        // Walking backwards, a joined run grows to the left: unknown characters at 3 and 2 turn
        // the entry [3, 4) into [2, 4).
        path.back().first.first = b.from;
      } else {
        path.push_back({{b.from, end}, unknown});
      }
      end = b.from;
    }
    // Read in reverse, the path comes out in text order.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      const auto [b, e] = it->first;
      const std::string text = encode_utf8(word + b, e - b);
      auto found = ids_.find(text);
      if (found != ids_.end()) {
        seq.push(found->second, text);
        continue;
      }
      // Used only if the vocabulary has a byte piece for every byte of the text; otherwise the
      // unknown token below stands for it.
      if (byte_fallback_ && push_bytes(text, seq)) continue;
      if (!unk_id_) return err("Encountered an unknown token but `unk_id` is missing");
      // The token text recorded is the unknown text itself, whereas WordPiece and WordLevel record
      // the name of their unknown token.
      seq.push(*unk_id_, text);
    }
    return {};
  }

  std::optional<std::uint32_t> token_to_id(std::string_view token) const override { return find_id(ids_, token); }
  std::optional<std::string> id_to_token(std::uint32_t id) const override {
    if (id >= pieces_.size()) return std::nullopt;
    return pieces_[id].text;
  }
  std::size_t vocab_size() const override { return pieces_.size(); }
  bool can_fail() const override { return !unk_id_.has_value(); }
  std::optional<std::uint32_t> unknown_id() const override { return unk_id_; }

 private:
  // A code point needs at most 21 bits, as U+10FFFF is below 2^21, so node and character never
  // overlap in the key. Node 3 with the letter a (0x61) gives 3 * 2097152 + 97 = 6291553.
  static std::uint64_t edge_key(std::uint32_t node, char32_t c) { return (static_cast<std::uint64_t>(node) << 21) | c; }

  // The byte pieces <0xXX> of an unknown text, when the vocabulary has all.
  bool push_bytes(const std::string& text, Seq& seq) const {
    // The pieces are gathered first and pushed only when all were found, so a failed attempt
    // leaves `seq` as it was. An é asks for `<0xC3>` and `<0xA9>`.
    std::vector<std::pair<std::uint32_t, std::string>> bytes;
    for (unsigned char b : text) {
      // Six characters and the closing NUL need 7 bytes, so 8 are enough.
      char name[8];
      std::snprintf(name, sizeof name, "<0x%02X>", b);
      auto it = ids_.find(std::string_view(name));
      if (it == ids_.end()) return false;
      bytes.emplace_back(it->second, name);
    }
    for (const auto& [id, name] : bytes) seq.push(id, name);
    return true;
  }

  std::vector<Piece> pieces_;
  std::optional<std::uint32_t> unk_id_;
  bool byte_fallback_;
  double unk_score_ = 0;
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> ids_;
  // A trie over characters: node 0 is the root; each node holds the id of
  // the piece that ends there, or -1.
  std::vector<std::int64_t> nodes_;
  std::unordered_map<std::uint64_t, std::uint32_t> edges_;
};

// ------------------------------------------------------------------ decoders

class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual std::string decode(const std::vector<std::string>& tokens) const = 0;
};

// The replacement character becomes a space, except in the first token
// when the pre-tokenizer put one in front of every text.
class MetaspaceDecoder final : public Decoder {
 public:
  MetaspaceDecoder(char32_t replacement, bool prepend) : replacement_(replacement), prepend_(prepend) {}
  // With `prepend` on, ▁Hey and ▁you give `Hey you`. The rule for the first token goes by its
  // position in the list, so any tokens the caller has skipped must be removed beforehand.
  std::string decode(const std::vector<std::string>& tokens) const override {
    std::string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      for (platform::text::CodePoint c : platform::text::CodePoints(tokens[i])) {
        if (c.cp == replacement_) {
          if (i == 0 && prepend_) continue;
          out += ' ';
        } else {
          // Copies the original bytes instead of encoding the character again, so malformed bytes
          // pass through unchanged.
          out.append(tokens[i], c.offset, c.len);
        }
      }
    }
    return out;
  }

 private:
  char32_t replacement_;
  bool prepend_;
};

// One name in a template may stand for several ids. `ids` and `tokens` must have the same length,
// or the two lists in Seq would drift apart.
struct SpecialPiece {
  std::vector<std::uint32_t> ids;
  std::vector<std::string> tokens;
};

class PostProcessor {
 public:
  virtual ~PostProcessor() = default;
  // run() subtracts this from the maximum length before it cuts, so the number has to agree with
  // what process() adds.
  virtual std::size_t added_tokens() const = 0;  // for a single sequence
  virtual void process(Seq& seq) const = 0;      // single sequence
};

// A single-sequence template: special pieces and the sequence, each with
// its type id.
class TemplateProcessing final : public PostProcessor {
 public:
  struct Item {
    // When set, the item stands for the encoded text and `special` is not used.
    bool is_sequence = false;
    SpecialPiece special;
    std::uint32_t type_id = 0;
  };
  explicit TemplateProcessing(std::vector<Item> single) : single_(std::move(single)) {
    for (const auto& item : single_)
      if (!item.is_sequence) added_ += item.special.ids.size();
  }

  std::size_t added_tokens() const override { return added_; }

  // Builds a new Seq and puts it in place of the old one. The type ids come from the template,
  // replacing the zeros run() had set, and the padding counts return to 0, so padding has to come
  // afterwards. Five ids between one leading and one trailing special id make seven.
  void process(Seq& seq) const override {
    Seq out;
    out.want_tokens = seq.want_tokens;
    out.ids.reserve(seq.size() + added_);
    out.type_ids.reserve(seq.size() + added_);
    for (const auto& item : single_) {
      if (item.is_sequence) {
        out.ids.insert(out.ids.end(), seq.ids.begin(), seq.ids.end());
        out.type_ids.insert(out.type_ids.end(), seq.ids.size(), item.type_id);
        if (seq.want_tokens) out.tokens.insert(out.tokens.end(), seq.tokens.begin(), seq.tokens.end());
      } else {
        out.ids.insert(out.ids.end(), item.special.ids.begin(), item.special.ids.end());
        out.type_ids.insert(out.type_ids.end(), item.special.ids.size(), item.type_id);
        if (seq.want_tokens)
          out.tokens.insert(out.tokens.end(), item.special.tokens.begin(), item.special.tokens.end());
      }
    }
    seq = std::move(out);
  }

 private:
  std::vector<Item> single_;
  std::size_t added_ = 0;
};

struct Truncation {
  // Counts the special tokens as well, not only the model's ids.
  std::size_t max_length = 0;
  bool right = true;
  bool only_second = false;
};

struct Padding {
  std::optional<std::size_t> fixed;  // none: pad to the sequence's own length
  // 0 means that the length is not rounded up.
  std::size_t multiple_of = 0;
  bool right = true;
  std::uint32_t pad_id = 0;
  std::uint32_t pad_type_id = 0;
  std::string pad_token;
};

// `normalized` decides at load which list a token joins and so whether it is matched before or
// after normalization. The other three flags are applied in find_added.
struct AddedToken {
  std::string content;
  std::uint32_t id = 0;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = false;
};

// ------------------------------------------------------------------ loading

std::unique_ptr<Normalizer> load_normalizer(const json& v) {
  std::string type = type_of(v, "normalizer");
  if (type == "BertNormalizer") {
    auto flag = [&](const char* key, bool dflt) {
      const json* m = optional_member(v, key);
      return m ? get_bool(*m, key) : dflt;
    };
    bool lowercase = flag("lowercase", true);
    const json* sa = optional_member(v, "strip_accents");
    // Without a setting of its own, accent stripping follows `lowercase`: a lower-casing file
    // strips accents and a case-keeping one does not.
    bool strip = sa ? get_bool(*sa, "strip_accents") : lowercase;
    return std::make_unique<BertNormalizer>(flag("clean_text", true), flag("handle_chinese_chars", true), strip,
                                            lowercase);
  }
  if (type == "Precompiled") {
    // A missing or null map is no error; the blob stays empty and the stage changes nothing.
    const json* map = optional_member(v, "precompiled_charsmap");
    std::string blob;
    if (map) {
      auto bytes = platform::base64::decode(get_string(*map, "precompiled_charsmap"));
      if (!bytes) throw LoadError{"invalid `precompiled_charsmap`: " + bytes.error()};
      blob = std::move(bytes).value();
    }
    return std::make_unique<PrecompiledNormalizer>(blob);
  }
  if (type == "Replace") {
    const json& pattern = member(v, "pattern");
    std::string content = get_string(member(v, "content"), "content");
    if (!pattern.is_object()) throw LoadError{"invalid type for `pattern`, expected an object"};
    // `String` is looked at first, so a pattern with both keys is treated as a literal.
    if (const json* lit = optional_member(pattern, "String"))
      return std::make_unique<ReplaceNormalizer>(get_string(*lit, "String"), std::nullopt, std::move(content));
    if (const json* re = optional_member(pattern, "Regex")) {
      // Compiled while loading, so a bad pattern fails the load and not some later encode.
      auto compiled = platform::regex::Regex::compile(get_string(*re, "Regex"));
      if (!compiled) throw LoadError{"invalid `Regex` pattern: " + compiled.error()};
      return std::make_unique<ReplaceNormalizer>(std::string(), std::move(compiled).value(), std::move(content));
    }
    throw LoadError{"invalid `pattern`, expected `String` or `Regex`"};
  }
  if (type == "Strip") {
    // An absent flag means that this side is stripped.
    auto flag = [&](const char* key) {
      const json* m = optional_member(v, key);
      return m ? get_bool(*m, key) : true;
    };
    return std::make_unique<StripNormalizer>(flag("strip_left"), flag("strip_right"));
  }
  if (type == "Sequence") {
    const json& list = member(v, "normalizers");
    if (!list.is_array()) throw LoadError{"invalid type for `normalizers`, expected a sequence"};
    std::vector<std::unique_ptr<Normalizer>> parts;
    // Calls itself for each part, so sequences can be nested; the order of the file is the order
    // of work.
    for (const json& part : list) parts.push_back(load_normalizer(part));
    return std::make_unique<SequenceNormalizer>(std::move(parts));
  }
  throw LoadError{"unsupported normalizer type `" + type + "`"};
}

// The Metaspace settings shared by the pre-tokenizer and the decoder: the
// replacement character and whether one goes in front of every text (the
// older files say `add_prefix_space`, newer ones `prepend_scheme`).
struct MetaspaceSettings {
  char32_t replacement = 0x2581;
  bool prepend = true;
  bool split = true;
};

MetaspaceSettings load_metaspace(const json& v) {
  MetaspaceSettings m;
  if (const json* r = optional_member(v, "replacement")) {
    const std::string text = get_string(*r, "replacement");
    U32 chars;
    decode_utf8(text, chars);
    // Both users compare single characters with the replacement, so an empty or longer text is
    // refused. The count is in code points: ▁ has three bytes but passes.
    if (chars.size() != 1) throw LoadError{"invalid `replacement`, expected one character"};
    m.replacement = chars[0];
  }
  // `prepend_scheme` wins when both settings are present; `add_prefix_space` is read only in its
  // absence. An unfamiliar scheme fails the load, because guessing would change the ids.
  if (const json* scheme = optional_member(v, "prepend_scheme")) {
    const std::string name = get_string(*scheme, "prepend_scheme");
    if (name == "always") {
      m.prepend = true;
    } else if (name == "never") {
      m.prepend = false;
    } else {
      throw LoadError{"unsupported prepend_scheme `" + name + "`"};
    }
  } else if (const json* add = optional_member(v, "add_prefix_space")) {
    m.prepend = get_bool(*add, "add_prefix_space");
  }
  if (const json* split = optional_member(v, "split")) m.split = get_bool(*split, "split");
  return m;
}

std::unique_ptr<PreTokenizer> load_pre_tokenizer(const json& v) {
  std::string type = type_of(v, "pre_tokenizer");
  if (type == "BertPreTokenizer") return std::make_unique<BertPreTokenizer>();
  if (type == "WhitespaceSplit") return std::make_unique<WhitespaceSplit>();
  if (type == "Metaspace") {
    const MetaspaceSettings m = load_metaspace(v);
    return std::make_unique<Metaspace>(m.replacement, m.prepend, m.split);
  }
  if (type == "Sequence") {
    const json& list = member(v, "pretokenizers");
    if (!list.is_array()) throw LoadError{"invalid type for `pretokenizers`, expected a sequence"};
    std::vector<std::unique_ptr<PreTokenizer>> parts;
    for (const json& part : list) parts.push_back(load_pre_tokenizer(part));
    return std::make_unique<SequencePreTokenizer>(std::move(parts));
  }
  throw LoadError{"unsupported pre-tokenizer type `" + type + "`"};
}

// Nothing when the file names a decoder this reader does not know: such a
// file still encodes, and only decoding reports it.
std::unique_ptr<Decoder> load_decoder(const json& v, std::string& unsupported) {
  // The type name goes out through `unsupported`, and Tokenizer::decode reports it when it is
  // called.
  std::string type = type_of(v, "decoder");
  if (type == "Metaspace") {
    const MetaspaceSettings m = load_metaspace(v);
    return std::make_unique<MetaspaceDecoder>(m.replacement, m.prepend);
  }
  unsupported = type;
  return nullptr;
}

Vocab load_vocab_map(const json& jv) {
  if (!jv.is_object()) throw LoadError{"invalid type for `vocab`, expected a map"};
  Vocab vocab;
  vocab.reserve(jv.size());
  for (auto it = jv.begin(); it != jv.end(); ++it) {
    std::uint64_t id = get_uint(it.value(), "vocab");
    // Ids are held in 32 bits; checking here prevents a larger one from being cut down silently to
    // some other token's id.
    if (id > 0xFFFFFFFFull) throw LoadError{"token id out of range in `vocab`"};
    vocab[it.key()] = static_cast<std::uint32_t>(id);
  }
  return vocab;
}

std::unique_ptr<Model> load_model(const json& v) {
  // A model without a `type` is read as WordPiece. A `type` that is present but not a string still
  // fails.
  std::string type = v.contains("type") ? type_of(v, "model") : std::string("WordPiece");
  if (type == "WordPiece") {
    Vocab vocab = load_vocab_map(member(v, "vocab"));
    const json* unk = optional_member(v, "unk_token");
    const json* prefix = optional_member(v, "continuing_subword_prefix");
    const json* max_chars = optional_member(v, "max_input_chars_per_word");
    return std::make_unique<WordPiece>(std::move(vocab), unk ? get_string(*unk, "unk_token") : "[UNK]",
                                       prefix ? get_string(*prefix, "continuing_subword_prefix") : "##",
                                       max_chars ? get_uint(*max_chars, "max_input_chars_per_word") : 100);
  }
  if (type == "WordLevel") {
    Vocab vocab = load_vocab_map(member(v, "vocab"));
    const json* unk = optional_member(v, "unk_token");
    return std::make_unique<WordLevel>(std::move(vocab), unk ? get_string(*unk, "unk_token") : "<unk>");
  }
  if (type == "Unigram") {
    const json& jv = member(v, "vocab");
    if (!jv.is_array()) throw LoadError{"invalid type for `vocab`, expected a sequence"};
    std::vector<Unigram::Piece> pieces;
    pieces.reserve(jv.size());
    for (const json& entry : jv) {
      // An entry's place in the array is its id, so a bad entry fails the load; skipping it would
      // shift the ids of all that follow. Scores may be whole numbers.
      if (!entry.is_array() || entry.size() != 2 || !entry[1].is_number())
        throw LoadError{"invalid `vocab` entry, expected [piece, score]"};
      pieces.push_back({get_string(entry[0], "vocab"), entry[1].get<double>()});
    }
    if (pieces.size() > 0xFFFFFFFFull) throw LoadError{"too many pieces in `vocab`"};
    std::optional<std::uint32_t> unk_id;
    // Without `unk_id` the model still loads, but a character that no piece covers makes encoding
    // fail.
    if (const json* u = optional_member(v, "unk_id")) {
      std::uint64_t id = get_uint(*u, "unk_id");
      if (id > 0xFFFFFFFFull) throw LoadError{"`unk_id` is out of the vocabulary"};
      unk_id = static_cast<std::uint32_t>(id);
    }
    const json* fallback = optional_member(v, "byte_fallback");
    return std::make_unique<Unigram>(std::move(pieces), unk_id, fallback ? get_bool(*fallback, "byte_fallback") : false);
  }
  throw LoadError{"unsupported model type `" + type + "`"};
}

std::unique_ptr<PostProcessor> load_post_processor(const json& v) {
  std::string type = type_of(v, "post_processor");
  if (type == "TemplateProcessing") {
    const json& specials = member(v, "special_tokens");
    // Resolves a name used in the template to its ids and texts; a name that `special_tokens` does
    // not define fails the load.
    auto special = [&](const std::string& name) {
      auto it = specials.find(name);
      if (it == specials.end()) throw LoadError{"missing special token `" + name + "` in the template"};
      SpecialPiece piece;
      for (const auto& id : member(*it, "ids")) {
        std::uint64_t x = get_uint(id, "ids");
        if (x > 0xFFFFFFFFull) throw LoadError{"token id out of range in `special_tokens`"};
        piece.ids.push_back(static_cast<std::uint32_t>(x));
      }
      for (const auto& t : member(*it, "tokens")) piece.tokens.push_back(get_string(t, "tokens"));
      if (piece.ids.size() != piece.tokens.size())
        throw LoadError{"special token `" + name + "` has different numbers of ids and tokens"};
      return piece;
    };
    std::vector<TemplateProcessing::Item> items;
    const json& single = member(v, "single");
    if (!single.is_array()) throw LoadError{"invalid type for `single`, expected a sequence"};
    // Each entry must be an object holding `SpecialToken` or `Sequence`. For a sequence only its
    // `type_id` is read.
    for (const auto& piece : single) {
      TemplateProcessing::Item item;
      if (const json* sp = piece.is_object() ? optional_member(piece, "SpecialToken") : nullptr) {
        item.special = special(get_string(member(*sp, "id"), "id"));
        item.type_id = static_cast<std::uint32_t>(get_uint(member(*sp, "type_id"), "type_id"));
      } else if (const json* sq = piece.is_object() ? optional_member(piece, "Sequence") : nullptr) {
        item.is_sequence = true;
        item.type_id = static_cast<std::uint32_t>(get_uint(member(*sq, "type_id"), "type_id"));
      } else {
        throw LoadError{"invalid template piece in `single`"};
      }
      items.push_back(std::move(item));
    }
    return std::make_unique<TemplateProcessing>(std::move(items));
  }
  // Expressed as a template of three items: the `cls` pair, the text, the `sep` pair. Their type
  // ids keep the default of 0. Each pair in the file is [token, id].
  if (type == "BertProcessing") {
    auto pair = [&](const char* key) {
      const json& p = member(v, key);
      if (!p.is_array() || p.size() != 2) throw LoadError{std::string("invalid type for `") + key + "`"};
      SpecialPiece piece;
      piece.tokens.push_back(get_string(p[0], key));
      piece.ids.push_back(static_cast<std::uint32_t>(get_uint(p[1], key)));
      return piece;
    };
    std::vector<TemplateProcessing::Item> items(3);
    items[0].special = pair("cls");
    items[1].is_sequence = true;
    items[2].special = pair("sep");
    return std::make_unique<TemplateProcessing>(std::move(items));
  }
  throw LoadError{"unsupported post-processor type `" + type + "`"};
}

Truncation load_truncation(const json& v) {
  Truncation t;
  t.max_length = get_uint(member(v, "max_length"), "max_length");
  // Any direction other than `Left` counts as right. Of the strategies only `OnlySecond` is told
  // apart, since the others make no difference for a single text.
  if (const json* d = optional_member(v, "direction")) t.right = get_string(*d, "direction") != "Left";
  if (const json* s = optional_member(v, "strategy")) t.only_second = get_string(*s, "strategy") == "OnlySecond";
  return t;
}

Padding load_padding(const json& v) {
  Padding p;
  // The strategy is either an object such as {"Fixed": 128} or the string `BatchLongest`. The
  // latter leaves `fixed` empty, and run() then starts from the sequence's own length.
  const json& strategy = member(v, "strategy");
  if (strategy.is_object()) {
    p.fixed = get_uint(member(strategy, "Fixed"), "Fixed");
  } else if (get_string(strategy, "strategy") != "BatchLongest") {
    throw LoadError{"unsupported padding strategy"};
  }
  if (const json* d = optional_member(v, "direction")) p.right = get_string(*d, "direction") != "Left";
  if (const json* m = optional_member(v, "pad_to_multiple_of")) p.multiple_of = get_uint(*m, "pad_to_multiple_of");
  if (const json* m = optional_member(v, "pad_id")) p.pad_id = static_cast<std::uint32_t>(get_uint(*m, "pad_id"));
  if (const json* m = optional_member(v, "pad_type_id"))
    p.pad_type_id = static_cast<std::uint32_t>(get_uint(*m, "pad_type_id"));
  p.pad_token = "[PAD]";
  if (const json* m = optional_member(v, "pad_token")) p.pad_token = get_string(*m, "pad_token");
  return p;
}

}  // namespace

// ------------------------------------------------------------------ the tokenizer

struct Tokenizer::Impl {
  std::vector<AddedToken> raw_added;         // matched on the text as given
  std::vector<AddedToken> normalized_added;  // matched on the normalized text
  // Runs parallel to `normalized_added`: entry i is the normalized content of token i. find_added
  // uses one index for both, so they must always grow together.
  std::vector<U32> normalized_added_text;
  std::unique_ptr<Normalizer> normalizer;
  std::unique_ptr<PreTokenizer> pre_tokenizer;
  std::unique_ptr<Model> model;
  std::unique_ptr<PostProcessor> post_processor;
  std::optional<Truncation> truncation;
  std::optional<Padding> padding;
  // These two maps hold the added tokens of both kinds and are asked before the model's
  // vocabulary.
  std::unordered_map<std::string, std::uint32_t> added_vocab;
  std::unordered_map<std::uint32_t, std::string> added_by_id;
  std::unordered_map<std::string, bool> special_contents;  // content -> special
  std::unique_ptr<Decoder> decoder;
  std::string unsupported_decoder;  // the type of a decoder that cannot be run

  Result<void> run(std::string_view text, bool add_special, Seq& seq) const;
  Result<void> encode_piece(std::string_view piece, Seq& seq) const;
  Result<void> encode_block(std::string_view piece, Seq& seq) const;
  // Set at load: the pipeline allows the block-by-block early stop.
  bool blockwise = false;
  // Views into the contents held by `raw_added`, in the same order; `raw_added` must not change
  // once they are taken.
  std::vector<std::string_view> raw_added_text;
  Result<void> encode_normalized(const U32& normalized, std::size_t begin, std::size_t end, Seq& seq) const;
};

namespace {

struct Match {
  std::size_t begin, end;  // of the piece taken out, strips included
  std::size_t token;       // index into the added-token list
};

// Leftmost-longest matches of the added tokens, with their single-word,
// left-strip and right-strip rules. `Str` is std::string_view (raw UTF-8) or
// std::u32string_view (normalized code points).
template <class Str, class Contents>
std::vector<Match> find_added(Str s, const std::vector<AddedToken>& tokens, const Contents& contents) {
  // The matches come out in text order and never overlap; the callers rely on that when they
  // encode the text in between.
  std::vector<Match> matches;
  // `floor` is the end of the last match. A left strip may not reach back beyond it, or it would
  // claim white space that is already taken.
  std::size_t pos = 0, floor = 0;
  auto char_before = [&](std::size_t i) -> char32_t {
    if constexpr (std::is_same_v<Str, std::u32string_view>) {
      return s[i - 1];
    } else {
      return platform::text::last_char(s.substr(0, i));
    }
  };
  auto char_at = [&](std::size_t i, std::size_t* len) -> char32_t {
    if constexpr (std::is_same_v<Str, std::u32string_view>) {
      *len = 1;
      return s[i];
    } else {
      return platform::text::decode_at(s, i, len);
    }
  };
  // A match can only start where a token's first unit stands; for UTF-8 that
  // unit is a lead byte, so skipping byte by byte never lands mid-character
  // at a match.
  std::vector<std::uint32_t> firsts;
  // The conversion to unsigned must be the same here and in may_start, or bytes from 0x80 up could
  // fail to compare equal. Empty contents are left out because they have no first unit.
  for (const auto& c : contents)
    if (!c.empty()) firsts.push_back(static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<typename Str::value_type>>(c[0])));
  auto may_start = [&](std::size_t i) {
    const auto u = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<typename Str::value_type>>(s[i]));
    for (std::uint32_t f : firsts)
      if (f == u) return true;
    return false;
  };
  while (pos < s.size()) {
    if (!may_start(pos)) {
      ++pos;
      continue;
    }
    // Among the tokens that match at this position the longest wins; a candidate must be strictly
    // longer than the best so far, so of equal ones the first in the list stays.
    std::size_t best = SIZE_MAX, best_len = 0;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
      const auto& c = contents[t];
      if (c.empty() || c.size() <= best_len || pos + c.size() > s.size()) continue;
      if (s.compare(pos, c.size(), c) != 0) continue;
      const AddedToken& tok = tokens[t];
      // The characters on both sides must not be alphanumeric: a single-word `cat` is refused
      // inside `concat` because of the n before it. A refused token leaves the field open to
      // others at the same position.
      if (tok.single_word) {
        std::size_t after = pos + c.size(), l = 0;
        if (pos > 0 && is_alphanumeric(char_before(pos))) continue;
        if (after < s.size() && is_alphanumeric(char_at(after, &l))) continue;
      }
      best = t;
      best_len = c.size();
    }
    if (best == SIZE_MAX) {
      ++pos;
      continue;
    }
    std::size_t begin = pos, end = pos + best_len;
    // White space before the match becomes part of it and is not encoded; only the range widens,
    // not the token's text.
    if (tokens[best].lstrip) {
      while (begin > floor && is_whitespace(char_before(begin))) {
        if constexpr (std::is_same_v<Str, std::u32string_view>) {
          --begin;
        } else {
          // `begin - 1` is the last byte of the character before, so the start is looked up to
          // step over all of it. With a three-byte U+3000 ending just before byte 9, `begin` goes
          // from 9 to 6.
          begin = std::max(floor, platform::text::floor_char_boundary(s, begin - 1));
        }
      }
    }
    if (tokens[best].rstrip) {
      std::size_t l = 1;
      while (end < s.size() && is_whitespace(char_at(end, &l))) end += l;
    }
    matches.push_back({begin, end, best});
    // The best length is at least 1, so the scan always moves forward.
    pos = floor = end;
  }
  return matches;
}

}  // namespace

Result<void> Tokenizer::Impl::encode_normalized(const U32& normalized, std::size_t begin, std::size_t end,
                                                Seq& seq) const {
  // Reused from call to call for its capacity, with one list per thread. split() only appends, so
  // the list has to be cleared first.
  thread_local std::vector<Span> words;
  words.clear();
  // A copy, because split() may rewrite its text while encode_block still needs `normalized` with
  // its positions intact for later matches.
  U32 piece(normalized.begin() + static_cast<std::ptrdiff_t>(begin),
            normalized.begin() + static_cast<std::ptrdiff_t>(end));
  if (piece.empty()) return {};
  if (pre_tokenizer) {
    pre_tokenizer->split(piece, words);
  } else if (!piece.empty()) {
    // Without a pre-tokenizer the whole range goes to the model as one word.
    words.emplace_back(0, piece.size());
  }
  for (const auto& [b, e] : words) {
    // The limit is checked between words, so the last word may overshoot it; run() cuts the
    // surplus.
    if (seq.size() >= seq.budget) break;
    auto r = model->tokenize(piece.data() + b, e - b, seq);
    if (!r) return r;
  }
  return {};
}

Result<void> Tokenizer::Impl::encode_piece(std::string_view piece, Seq& seq) const {
  if (seq.budget != SIZE_MAX && blockwise) {
    // Only the start of a long text survives truncation: normalize and
    // split it block by block, cutting before ASCII white space, and stop
    // once enough ids are there.
    constexpr std::size_t kBlock = 256;
    std::size_t pos = 0;
    while (pos < piece.size() && seq.size() < seq.budget) {
      // A block has at least 256 bytes unless the text ends, and grows up to the next ASCII white
      // space. If that stands at byte 260, the first block is [0, 260) and the next begins its
      // search at 516. Bytes of multi-byte characters are never below 0x80, so no character is
      // cut.
      std::size_t end = std::min(pos + kBlock, piece.size());
      while (end < piece.size() && piece[end] != ' ' && piece[end] != '\n' && piece[end] != '\t' && piece[end] != '\r')
        ++end;
      auto r = encode_block(piece.substr(pos, end - pos), seq);
      if (!r) return r;
      // The next block starts with the white space itself, which the pre-tokenizer removes;
      // `blockwise` is set only when there is one that splits there.
      pos = end;
    }
    return {};
  }
  return encode_block(piece, seq);
}

Result<void> Tokenizer::Impl::encode_block(std::string_view piece, Seq& seq) const {
  U32 normalized;
  decode_utf8(piece, normalized);
  // Has to come before the search below, because the contents in `normalized_added_text` went
  // through the same normalizer.
  if (normalizer) normalizer->normalize(normalized);
  if (normalized_added.empty()) return encode_normalized(normalized, 0, normalized.size(), seq);
  std::u32string_view view(normalized);
  auto matches = find_added(view, normalized_added, normalized_added_text);
  std::size_t at = 0;
  for (const Match& m : matches) {
    if (m.begin > at) {
      auto r = encode_normalized(normalized, at, m.begin, seq);
      if (!r) return r;
    }
    // An added token gets its id directly, without the model, and is recorded with its content as
    // written in the file, not in normalized form.
    seq.push(normalized_added[m.token].id, normalized_added[m.token].content);
    at = m.end;
  }
  if (at < normalized.size()) return encode_normalized(normalized, at, normalized.size(), seq);
  return {};
}

Result<void> Tokenizer::Impl::run(std::string_view text, bool add_special, Seq& seq) const {
  // Stopping early is right only if truncation keeps the start of the text and no skipped word
  // could have raised an error. Left truncation needs the last ids, so it must encode everything.
  if (truncation && truncation->right && !truncation->only_second && !model->can_fail()) {
    std::size_t added = (add_special && post_processor) ? post_processor->added_tokens() : 0;
    // With a maximum of 512 and 2 special tokens the budget is 510. When the special tokens alone
    // fill the maximum it is 0; a plain subtraction would wrap to a huge number.
    seq.budget = truncation->max_length > added ? truncation->max_length - added : 0;
  }
  if (raw_added.empty()) {
    auto r = encode_piece(text, seq);
    if (!r) return r;
  } else {
    // Added tokens of this kind are searched in the untouched text, so normalization cannot alter
    // them; only the stretches between them go through the pipeline.
    auto matches = find_added(text, raw_added, raw_added_text);
    std::size_t at = 0;
    for (const Match& m : matches) {
      if (seq.size() >= seq.budget) break;
      if (m.begin > at) {
        auto r = encode_piece(text.substr(at, m.begin - at), seq);
        if (!r) return r;
      }
      seq.push(raw_added[m.token].id, raw_added[m.token].content);
      at = m.end;
    }
    // The text after the last match, skipped once the budget is used up.
    if (at < text.size() && seq.size() < seq.budget) {
      auto r = encode_piece(text.substr(at), seq);
      if (!r) return r;
    }
  }
  // Set only now that the number of ids is settled; a template overwrites the zeros with its own
  // type ids.
  seq.type_ids.assign(seq.ids.size(), 0);

  if (truncation) {
    std::size_t added = (add_special && post_processor) ? post_processor->added_tokens() : 0;
    if (truncation->only_second) return err("Truncation error: Second sequence not provided");
    std::size_t max = truncation->max_length > added ? truncation->max_length - added : 0;
    if (seq.size() > max) {
      auto cut = [&](auto& v) {
        // A cut on the right keeps the first `max` entries, one on the left the last `max`. All
        // lists go through the same function, so they stay equally long.
        if (truncation->right) {
          v.resize(max);
        } else {
          v.erase(v.begin(), v.end() - static_cast<std::ptrdiff_t>(max));
        }
      };
      cut(seq.ids);
      cut(seq.type_ids);
      if (seq.want_tokens) cut(seq.tokens);
    }
  }
  // Comes after the cut, so the special tokens are never cut away themselves.
  if (add_special && post_processor) post_processor->process(seq);
  if (padding) {
    // Without a fixed length only the rounding can add padding: 13 ids with a multiple of 8 go to
    // 13 + 8 - 5 = 16. A sequence longer than the fixed length is left as it is.
    std::size_t target = padding->fixed ? *padding->fixed : seq.size();
    if (padding->multiple_of > 0 && target % padding->multiple_of != 0)
      target += padding->multiple_of - target % padding->multiple_of;
    if (seq.size() < target) {
      // Computed once before any list grows: size() looks at `ids`, which the first call of `pad`
      // lengthens.
      std::size_t n = target - seq.size();
      auto pad = [&](auto& v, const auto& value) {
        if (padding->right) {
          seq.pad_after = n;
          v.insert(v.end(), n, value);
        } else {
          seq.pad_before = n;
          v.insert(v.begin(), n, value);
        }
      };
      pad(seq.ids, padding->pad_id);
      pad(seq.type_ids, padding->pad_type_id);
      if (seq.want_tokens) pad(seq.tokens, padding->pad_token);
    }
  }
  return {};
}

Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
  // The largest vocabularies in use make files of a few tens of MiB.
  constexpr std::uint64_t kMaxBytes = 256 * 1024 * 1024;
  auto text = platform::fs::read_regular_file(path, kMaxBytes);
  if (!text) return text.take_error();
  return from_json(*text);
}

Result<Tokenizer> Tokenizer::from_json(std::string_view text) {
  // The last argument turns off exceptions, so malformed text comes back as a discarded value and
  // is reported here.
  json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return err("invalid JSON in tokenizer file");
  if (!doc.is_object()) return err("invalid type: expected a tokenizer object");
  try {
    auto impl = std::make_shared<Impl>();
    // The model is the one stage a file must have. The normalizer is loaded before the added
    // tokens further down, which are passed through it.
    impl->model = load_model(member(doc, "model"));
    if (const json* n = optional_member(doc, "normalizer")) impl->normalizer = load_normalizer(*n);
    if (const json* p = optional_member(doc, "pre_tokenizer")) impl->pre_tokenizer = load_pre_tokenizer(*p);
    if (const json* p = optional_member(doc, "post_processor")) impl->post_processor = load_post_processor(*p);
    if (const json* t = optional_member(doc, "truncation")) impl->truncation = load_truncation(*t);
    if (const json* p = optional_member(doc, "padding")) impl->padding = load_padding(*p);
    if (const json* d = optional_member(doc, "decoder")) impl->decoder = load_decoder(*d, impl->unsupported_decoder);
    if (const json* added = optional_member(doc, "added_tokens")) {
      if (!added->is_array()) throw LoadError{"invalid type for `added_tokens`, expected a sequence"};
      for (const auto& a : *added) {
        AddedToken t;
        t.id = static_cast<std::uint32_t>(get_uint(member(a, "id"), "id"));
        t.content = get_string(member(a, "content"), "content");
        auto flag = [&](const char* key, bool dflt) {
          const json* m = optional_member(a, key);
          return m ? get_bool(*m, key) : dflt;
        };
        bool special = flag("special", false);
        t.single_word = flag("single_word", false);
        t.lstrip = flag("lstrip", false);
        t.rstrip = flag("rstrip", false);
        // By default this is the opposite of `special`, so special tokens are matched in the raw
        // text and ordinary added tokens in the normalized one.
        t.normalized = flag("normalized", !special);
        // When the same content or id occurs twice, the later entry replaces the earlier one in
        // these maps.
        impl->added_vocab[t.content] = t.id;
        impl->added_by_id[t.id] = t.content;
        impl->special_contents[t.content] = special;
        if (t.normalized) {
          U32 norm;
          decode_utf8(t.content, norm);
          // The content is normalized as the text will be; under a lower-casing normalizer `Foo`
          // must be searched as `foo` to be found at all.
          if (impl->normalizer) impl->normalizer->normalize(norm);
          impl->normalized_added_text.push_back(std::move(norm));
          impl->normalized_added.push_back(std::move(t));
        } else {
          impl->raw_added.push_back(std::move(t));
        }
      }
    }
    // The views are taken only when the list is complete, since its growth would move the strings
    // and leave earlier views dangling.
    for (const auto& t : impl->raw_added) impl->raw_added_text.emplace_back(t.content);
    // Cutting at white space must not show in the result: the normalizer has to allow it, the
    // pre-tokenizer must never join across it, and no added token may be searched in normalized
    // text, where one containing a space could be cut in two. Raw added tokens are no hindrance,
    // as they are taken out earlier.
    impl->blockwise = (!impl->normalizer || impl->normalizer->blockwise()) && impl->pre_tokenizer &&
                      impl->pre_tokenizer->splits_at_whitespace() && impl->normalized_added.empty();
    return Tokenizer(std::move(impl));
  } catch (const LoadError& e) {
    return err(e.message);
  } catch (const std::exception& e) {
    // Covers exceptions from the libraries, such as the JSON library, so that they become error
    // results too.
    return err(e.what());
  }
}

Result<Encoding> Tokenizer::encode(std::string_view text, bool add_special_tokens) const {
  Seq seq;
  seq.want_tokens = true;
  auto r = impl_->run(text, add_special_tokens, seq);
  if (!r) return r.take_error();
  Encoding e;
  // Starts with ones everywhere and then clears the padded ends: 7 ids with 3 pads after them give
  // seven ones and three zeros. Special tokens count as real input.
  e.attention_mask.assign(seq.ids.size(), 1);
  std::fill_n(e.attention_mask.begin(), seq.pad_before, 0u);
  std::fill_n(e.attention_mask.end() - static_cast<std::ptrdiff_t>(seq.pad_after), seq.pad_after, 0u);
  e.ids = std::move(seq.ids);
  e.type_ids = std::move(seq.type_ids);
  e.tokens = std::move(seq.tokens);
  return e;
}

Result<void> Tokenizer::encode_ids(std::string_view text, bool add_special_tokens,
                                   std::vector<std::uint32_t>& out) const {
  Seq seq;
  // Borrows the caller's buffer so that its capacity is reused from call to call; its old content
  // is discarded.
  seq.ids.swap(out);
  seq.ids.clear();
  auto r = impl_->run(text, add_special_tokens, seq);
  // The buffer goes back on failure too; `out` may then hold the ids made before the error.
  out.swap(seq.ids);
  return r;
}

Result<std::string> Tokenizer::decode(const std::vector<std::uint32_t>& ids, bool skip_special_tokens) const {
  std::vector<std::string> tokens;
  tokens.reserve(ids.size());
  for (std::uint32_t id : ids) {
    std::optional<std::string> token = id_to_token(id);
    // Ids that neither the added tokens nor the model know are left out without an error.
    if (!token) continue;
    if (skip_special_tokens) {
      auto it = impl_->special_contents.find(*token);
      // Only contents marked special are dropped; an ordinary added token stays in the text.
      if (it != impl_->special_contents.end() && it->second) continue;
    }
    tokens.push_back(std::move(*token));
  }
  // A decoder type that cannot be run is an error even for an empty list of ids, instead of
  // falling through to the plain joining below.
  if (!impl_->unsupported_decoder.empty()) return err("unsupported decoder type `" + impl_->unsupported_decoder + "`");
  if (impl_->decoder) return impl_->decoder->decode(tokens);
  // Without a decoder the tokens are joined by single spaces as they are, so a continuation prefix
  // such as `##` stays visible.
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i) out += ' ';
    out += tokens[i];
  }
  return out;
}

std::optional<std::string> Tokenizer::id_to_token(std::uint32_t id) const {
  // Added tokens take precedence, so one that reuses a model id hides the model's own token.
  auto it = impl_->added_by_id.find(id);
  if (it != impl_->added_by_id.end()) return it->second;
  return impl_->model->id_to_token(id);
}

std::optional<std::uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  // This map has no transparent hash, so the lookup needs a std::string. The order, added tokens
  // before the model, mirrors id_to_token.
  auto it = impl_->added_vocab.find(std::string(token));
  if (it != impl_->added_vocab.end()) return it->second;
  return impl_->model->token_to_id(token);
}

// Counts the model's vocabulary only, without the added tokens, so an added token's id can be
// equal to or above it.
std::size_t Tokenizer::vocab_size() const { return impl_->model->vocab_size(); }

std::optional<std::uint32_t> Tokenizer::unknown_id() const { return impl_->model->unknown_id(); }

}  // namespace platform::tokenizer
