/*
 * Turns URL text into a Url record and writes such a record back as text, in the manner of the
 * WHATWG URL Standard. Each parse overload cleans the input and hands it to a Parser, whose run()
 * walks the code points as a state machine and fills in the Url as it goes. Host text is collected
 * first and then given to parse_host, which chooses between IPv6, opaque, IPv4 and domain forms.
 * The first error ends the parse and is returned in place of a Url. Host::serialize, Url::pathname
 * and Url::href put the stored parts, already percent-encoded, back together without encoding them
 * again.
 */
#include "platform/url.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/text.h"
#include "platform/unicode.h"

namespace platform::url {

namespace {

// Stands for the end of input. It lies above U+10FFFF, the last code point, so no real character
// equals it, and the digit and letter tests below are false for it.
constexpr char32_t kEof = 0xFFFFFFFF;

// ------------------------------------------------------------ character sets

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Says whether a byte must be percent-encoded in the given URL part. Controls, DEL and non-ASCII
// bytes are encoded in each set; the larger sets call the smaller ones and add to them. '%' is in
// none of them, so an escape already in the input, such as "%20", passes through and is not turned
// into "%2520".
bool in_set(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::Query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::SpecialQuery:
      // The apostrophe is encoded only in queries of special schemes.
      return in_set(b, EncodeSet::Query) || b == '\'';
    case EncodeSet::Path:
      return in_set(b, EncodeSet::Query) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
    case EncodeSet::Userinfo:
      return in_set(b, EncodeSet::Path) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
             (b >= '[' && b <= '^') || b == '|';
  }
  return true;
}

void percent_encode_byte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // High half first, so 0xE9 becomes "%E9".
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// Appends the code point's UTF-8 bytes, percent-encoding those in `set`.
void encode_cp(std::string& out, char32_t c, EncodeSet set) {
  // The set is tested per UTF-8 byte, not per code point: U+00E9 is the bytes C3 A9 and comes out
  // as "%C3%A9".
  std::string bytes;
  text::append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    if (in_set(b, set))
      percent_encode_byte(out, b);
    else
      out += static_cast<char>(b);
  }
}

void encode_all(std::string& out, std::u32string_view s, EncodeSet set) {
  for (char32_t c : s) encode_cp(out, c, set);
}

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// The caller must have checked is_ascii_hex first; for any other character the result is
// meaningless.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

// Characters that end or divide a host in URL syntax, which would make the serialized URL read
// back differently. '%' is allowed here because opaque hosts keep their escapes.
bool is_forbidden_host_cp(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the host rule: a domain has already been percent-decoded once, so a '%' still in
// it is refused too.
bool is_forbidden_domain_cp(char32_t c) { return is_forbidden_host_cp(c) || c <= 0x1F || c == '%' || c == 0x7F; }

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  // Each code point takes at least one byte, so the byte count is enough room.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const text::Utf8Char c = text::decode_char(s, i);
    out.push_back(c.cp);
    i += c.len;
  }
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) text::append_utf8(out, c);
  return out;
}

// Decodes once and never rescans its output: "%2541" gives "%41", not "A". A '%' without two hex
// digits after it is kept as it is. The result is raw bytes and need not be well-formed UTF-8.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex(static_cast<unsigned char>(s[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(s[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(s[i + 2])));
      // With the loop's own step this passes all three characters of the escape.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// ------------------------------------------------------------ special schemes

bool scheme_is_special(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Accepts "C:" and, unless normalized_only is set, the older spelling "C|".
bool is_windows_drive_letter(std::u32string_view s, bool normalized_only = false) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

// The two characters count only when the text ends there or a separator follows: "C:/x" and "C|"
// match, "C:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Works on stored path segments, where the Path state has already rewritten "C|" to "C:".
bool is_normalized_drive_letter(const std::string& seg) {
  return seg.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(seg[0])) && seg[1] == ':';
}

// Path segments are never percent-decoded, so the escaped spellings of a dot have to be recognized
// here and in is_double_dot.
bool is_single_dot(const std::string& s) { return s == "." || text::equals_ignore_ascii_case(s, "%2e"); }

bool is_double_dot(const std::string& s) {
  return s == ".." || text::equals_ignore_ascii_case(s, ".%2e") || text::equals_ignore_ascii_case(s, "%2e.") ||
         text::equals_ignore_ascii_case(s, "%2e%2e");
}

// ------------------------------------------------------------ hosts

// A number of the IPv4 forms: decimal, octal with a leading 0, hex with 0x.
// Values are capped just above 32 bits: anything larger fails the same way.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // A bare "0x" counts as zero. A lone "0" does not get here, since both prefixes need two
  // characters.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  constexpr std::uint64_t kCap = (std::uint64_t{1} << 33);
  for (char ch : s) {
    const char32_t c = static_cast<unsigned char>(ch);
    int d;
    if (radix == 16 && is_ascii_hex(c))
      d = hex_value(c);
    else if (radix == 10 && is_ascii_digit(c))
      d = static_cast<int>(c - '0');
    else if (radix == 8 && c >= '0' && c <= '7')
      d = static_cast<int>(c - '0');
    else
      return std::nullopt;
    // Clamping at each digit keeps v from overflowing however long the number is: the product is
    // at most 2^33 * 16. The cap is above the largest limit in parse_ipv4, 2^32, so a clamped
    // value is still refused there.
    v = std::min(kCap, v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d));
  }
  return v;
}

// Returns at least one part, so callers may use back() unchecked. Empty parts are kept: "a." gives
// "a" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Decides whether a domain must be read as IPv4. Only the last label counts, after dropping the
// empty one that a final dot leaves.
bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Needed besides the number parser, which refuses "09" as bad octal. With this test "a.09" goes
  // to parse_ipv4 and fails there, where it would otherwise pass as a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four numbers; the last one fills all the bytes that the earlier ones leave.
// "127.1" gives 127 and 1: the limit for the last is 2^24, and the sum is 1 + (127 << 24), which
// is 127.0.0.1.
Result<std::uint32_t> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return err("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return err("invalid IPv4 address");
    numbers.push_back(*n);
  }
  // Every number but the last stands for one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return err("invalid IPv4 address");
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return err("invalid IPv4 address");
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// Reads the text between the brackets into eight 16-bit pieces. `piece` is the next slot to fill,
// and `compress` is the slot just after the zero piece that "::" stands for, unset while no "::"
// has been seen.
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view in) {
  const Result<std::array<std::uint16_t, 8>> bad = err("invalid IPv6 address");
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto c = [&](std::size_t at) -> char32_t { return at < in.size() ? in[at] : kEof; };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return bad;
    p += 2;
    // Leaves piece 0 as zero and counts it, so "::" covers at least one piece.
    compress = ++piece;
  }
  while (c(p) != kEof) {
    if (piece == 8) return bad;
    if (c(p) == ':') {
      // A second "::" would make the address ambiguous.
      if (compress) return bad;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(c(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(c(p)));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return bad;
      // The digits just read as hex belong to the first decimal number of an embedded IPv4
      // address, so go back and read them again as decimal.
      p -= length;
      // The IPv4 tail fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return bad;
      int numbers_seen = 0;
      while (c(p) != kEof) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return bad;
        }
        if (!is_ascii_digit(c(p))) return bad;
        while (is_ascii_digit(c(p))) {
          const unsigned number = static_cast<unsigned>(c(p) - '0');
          if (!v4)
            v4 = number;
          else if (*v4 == 0)
            return bad;
          else
            v4 = *v4 * 10 + number;
          if (*v4 > 255) return bad;
          ++p;
        }
        // Two decimal numbers share one piece: for "1.2" it is first 1, then 1 * 256 + 2 = 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad;
      // The tail must come last, and its pieces are already stored, so the hex store below is
      // skipped.
      break;
    } else if (c(p) == ':') {
      ++p;
      // Refuses a single colon at the end, as in "1:". In "1::" another colon follows, and the
      // loop's next pass handles it.
      if (c(p) == kEof) return bad;
    } else if (c(p) != kEof) {
      return bad;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, leaving zeros between. For "1::2", piece is 3
    // and compress is 2, so there is one swap: slots 7 and 2 change places, giving
    // 1:0:0:0:0:0:0:2.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad;
  }
  return address;
}

// Hosts of non-special schemes are not lower-cased, percent-decoded or mapped by IDNA; only
// controls and non-ASCII bytes are escaped.
Result<Host> parse_opaque_host(std::u32string_view in) {
  for (char32_t c : in)
    if (is_forbidden_host_cp(c)) return err("invalid domain character");
  Host h;
  h.kind = HostKind::Opaque;
  encode_all(h.name, in, EncodeSet::C0Control);
  return h;
}

// Picks the host form by order of tests: brackets mean IPv6 for every scheme, then is_opaque ends
// the matter, and only special schemes reach IDNA and the IPv4 test. A caller with an empty host
// must handle it beforehand, since an empty domain is an error here.
Result<Host> parse_host(std::u32string_view in, bool is_opaque) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return err("invalid IPv6 address");
    auto v6 = parse_ipv6(in.substr(1, in.size() - 2));
    if (!v6) return v6.take_error();
    Host h;
    h.kind = HostKind::Ipv6;
    h.ipv6 = *v6;
    return h;
  }
  if (is_opaque) return parse_opaque_host(in);
  // The domain's bytes after percent-decoding; ill-formed UTF-8 among them is
  // refused by IDNA like any disallowed character. A name that IDNA maps to
  // nothing ("%C2%AD", a lone soft hyphen) fails as a name, not as a missing
  // host.
  auto ascii = unicode::domain_to_ascii(percent_decode(to_utf8(in)));
  if (!ascii || ascii->empty()) return err("invalid international domain name");
  // Checked after decoding, because an escape can bring in a delimiter: "a%2Fb" becomes "a/b" and
  // must not stay a host.
  for (unsigned char b : *ascii)
    if (is_forbidden_domain_cp(b)) return err("invalid domain character");
  // Once the last label looks numeric, a failed IPv4 parse is an error and does not fall back to a
  // domain.
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return v4.take_error();
    Host h;
    h.kind = HostKind::Ipv4;
    h.ipv4 = *v4;
    return h;
  }
  Host h;
  h.kind = HostKind::Domain;
  h.name = std::move(ascii).value();
  return h;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The longest run of two or more zero pieces (the first of equals) is
  // written as "::".
  std::optional<std::size_t> compress;
  // Starting at 1 means a run must have two zeros to win; the strict comparison below keeps the
  // first of equal runs.
  std::size_t longest = 1;
  for (std::size_t i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > longest) {
      longest = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    // Skips the rest of the run already written as "::". Zeros after the next non-zero piece are
    // written out.
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (compress && *compress == i) {
      // Past the first piece, the piece before has already written one colon, so one more
      // completes "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    unsigned v = a[i];
    // Runs at least once, so a zero piece is written as "0".
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

// ------------------------------------------------------------ the parser

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Holds one parse. run() moves the finished Url out, so a Parser is good for a single call. The
// base is only pointed to and must outlive the parser; it is null when there is none.
class Parser {
 public:
  Parser(std::u32string in, const Url* base) : in_(std::move(in)), base_(base) {}

  // Each pass handles one code point in the current state, then moves on. A state that must leave
  // its character to the next one steps p_ back first, so that the loop's increment lands on it
  // again. The end of input is passed on as kEof in the same way, which lets the states after it
  // finish their part.
  Result<Url> run() {
    State state = State::SchemeStart;
    std::u32string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in_.size());
    for (p_ = 0;; ++p_) {
      const char32_t c = at(p_);
      switch (state) {
        case State::SchemeStart:
          if (is_ascii_alpha(c)) {
            buffer += ascii_lower(c);
            state = State::Scheme;
          } else {
            state = State::NoScheme;
            --p_;
          }
          break;

        case State::Scheme:
          if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer += ascii_lower(c);
          } else if (c == ':') {
            url_.scheme = to_utf8(buffer);
            buffer.clear();
            if (url_.scheme == "file") {
              state = State::File;
            } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
              // "http:x" against an http base is a relative reference; with no base, or one of
              // another scheme, x is the host.
              state = State::SpecialRelativeOrAuthority;
            } else if (special()) {
              state = State::SpecialAuthoritySlashes;
            } else if (at(p_ + 1) == '/') {
              state = State::PathOrAuthority;
              ++p_;
            } else {
              // A scheme not followed by '/', as in "mailto:x", has one opaque string for a path
              // and no segments.
              url_.opaque_path.emplace();
              state = State::OpaquePath;
            }
          } else {
            buffer.clear();
            state = State::NoScheme;
            // What was read is no scheme after all, as in "a/b", so start again from the first
            // character; the increment turns -1 into 0.
            p_ = -1;
          }
          break;

        case State::NoScheme:
          // A base with an opaque path has no segments to resolve against, so only a fragment can
          // be applied to it.
          if (base_ == nullptr || (base_->opaque_path && c != '#')) return err("relative URL without a base");
          if (base_->opaque_path && c == '#') {
            url_.scheme = base_->scheme;
            url_.opaque_path = base_->opaque_path;
            url_.query = base_->query;
            state = start_fragment();
          } else if (base_->scheme != "file") {
            state = State::Relative;
            --p_;
          } else {
            state = State::File;
            --p_;
          }
          break;

        case State::SpecialRelativeOrAuthority:
          if (c == '/' && at(p_ + 1) == '/') {
            state = State::SpecialAuthorityIgnoreSlashes;
            ++p_;
          } else {
            state = State::Relative;
            --p_;
          }
          break;

        case State::PathOrAuthority:
          if (c == '/') {
            state = State::Authority;
          } else {
            state = State::Path;
            --p_;
          }
          break;

        case State::Relative:
          url_.scheme = base_->scheme;
          if (c == '/') {
            state = State::RelativeSlash;
          } else if (special() && c == '\\') {
            state = State::RelativeSlash;
          } else {
            // Start from the base's parts; after_base_path then drops whatever the reference
            // replaces.
            copy_authority_from_base();
            url_.segments = base_->segments;
            url_.query = base_->query;
            after_base_path(c, state, [&] { shorten_path(); });
          }
          break;

        case State::RelativeSlash:
          if (special() && (c == '/' || c == '\\')) {
            state = State::SpecialAuthorityIgnoreSlashes;
          } else if (c == '/') {
            state = State::Authority;
          } else {
            copy_authority_from_base();
            state = State::Path;
            --p_;
          }
          break;

        case State::SpecialAuthoritySlashes:
          if (c == '/' && at(p_ + 1) == '/') {
            state = State::SpecialAuthorityIgnoreSlashes;
            ++p_;
          } else {
            state = State::SpecialAuthorityIgnoreSlashes;
            --p_;
          }
          break;

        case State::SpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::Authority;
            --p_;
          }
          break;

        case State::Authority:
          if (c == '@') {
            // Only the last '@' ends the credentials. In "a@b@c" the first one stores "a"; at the
            // second the buffer "b" becomes "%40b", so the username is "a%40b" and the host is c.
            if (at_sign_seen) buffer.insert(0, U"%40");
            at_sign_seen = true;
            for (char32_t cp : buffer) {
              // The first colon parts username from password and is dropped; later ones belong to
              // the password and are encoded.
              if (cp == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              encode_cp(password_token_seen ? url_.password : url_.username, cp, EncodeSet::Userinfo);
            }
            buffer.clear();
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (at_sign_seen && buffer.empty()) return err("empty host");
            p_ -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            state = State::Host;
          } else {
            buffer += c;
          }
          break;

        case State::Host:
          // Colons inside brackets belong to an IPv6 address and do not start a port.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return err("empty host");
            auto host = parse_host(buffer, !special());
            if (!host) return host.take_error();
            url_.host = std::move(host).value();
            buffer.clear();
            state = State::Port;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            --p_;
            if (special() && buffer.empty()) return err("empty host");
            if (buffer.empty()) {
              url_.host = Host{};
            } else {
              auto host = parse_host(buffer, !special());
              if (!host) return host.take_error();
              url_.host = std::move(host).value();
            }
            buffer.clear();
            state = State::PathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer += c;
          }
          break;

        case State::Port:
          if (is_ascii_digit(c)) {
            buffer += c;
          } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (!buffer.empty()) {
              std::uint32_t port = 0;
              for (char32_t d : buffer) {
                port = port * 10 + static_cast<std::uint32_t>(d - '0');
                // Checked at each digit, so a long run of digits cannot overflow `port`.
                if (port > 65535) return err("invalid port number");
              }
              const auto dflt = default_port(url_.scheme);
              if (dflt && *dflt == port)
                url_.port.reset();
              else
                url_.port = static_cast<std::uint16_t>(port);
              buffer.clear();
            }
            state = State::PathStart;
            --p_;
          } else {
            return err("invalid port number");
          }
          break;

        case State::File:
          url_.scheme = "file";
          url_.host = Host{};
          if (c == '/' || c == '\\') {
            state = State::FileSlash;
          } else if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            url_.segments = base_->segments;
            url_.query = base_->query;
            after_base_path(c, state, [&] {
              // A drive letter starts a path of its own.
              if (!starts_with_windows_drive_letter(rest()))
                shorten_path();
              else
                url_.segments.clear();
            });
          } else {
            state = State::Path;
            --p_;
          }
          break;

        case State::FileSlash:
          if (c == '/' || c == '\\') {
            state = State::FileHost;
          } else {
            if (base_ != nullptr && base_->scheme == "file") {
              url_.host = base_->host;
              if (!starts_with_windows_drive_letter(rest()) && !base_->segments.empty() &&
                  is_normalized_drive_letter(base_->segments[0])) {
                url_.segments.push_back(base_->segments[0]);
              }
            }
            state = State::Path;
            --p_;
          }
          break;

        case State::FileHost:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p_;
            if (is_windows_drive_letter(buffer)) {
              // "file://C:/x": the drive letter is the first path segment.
              path_buffer_ = to_utf8(buffer);
              buffer.clear();
              state = State::Path;
            } else if (buffer.empty()) {
              url_.host = Host{};
              state = State::PathStart;
            } else {
              auto host = parse_host(buffer, !special());
              if (!host) return host.take_error();
              // "localhost" in a file URL means the same as no host, so both are stored the same
              // way.
              if (host->kind == HostKind::Domain && host->name == "localhost") host = Host{};
              url_.host = std::move(host).value();
              buffer.clear();
              state = State::PathStart;
            }
          } else {
            buffer += c;
          }
          break;

        case State::PathStart:
          if (special()) {
            state = State::Path;
            if (c != '/' && c != '\\') --p_;
          } else if (c == '?') {
            state = start_query();
          } else if (c == '#') {
            state = start_fragment();
          } else if (c != kEof) {
            state = State::Path;
            if (c != '/') --p_;
          }
          break;

        case State::Path:
          if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
            const bool slash = c == '/' || (special() && c == '\\');
            std::string segment = std::move(path_buffer_);
            if (is_double_dot(segment)) {
              shorten_path();
              // A final ".." or "." leaves a trailing slash: "/a/b/.." drops b and adds an empty
              // segment, giving "/a/".
              if (!slash) url_.segments.emplace_back();
            } else if (is_single_dot(segment) && !slash) {
              url_.segments.emplace_back();
            } else if (!is_single_dot(segment)) {
              // Only the first segment of a file path can be a drive. Writing "C|" as "C:" here
              // lets shorten_path and later uses of this URL as a base recognize it.
              if (url_.scheme == "file" && url_.segments.empty() && segment.size() == 2 &&
                  is_ascii_alpha(static_cast<unsigned char>(segment[0])) && (segment[1] == ':' || segment[1] == '|')) {
                segment[1] = ':';
              }
              url_.segments.push_back(std::move(segment));
            }
            // A moved-from string has an unspecified value, so it is cleared before the next
            // segment.
            path_buffer_.clear();
            if (c == '?') {
              state = start_query();
            }
            if (c == '#') {
              state = start_fragment();
            }
          } else {
            encode_cp(path_buffer_, c, EncodeSet::Path);
          }
          break;

        case State::OpaquePath:
          if (c == '?') {
            state = start_query();
          } else if (c == '#') {
            state = start_fragment();
          } else if (c == ' ') {
            // Only a space right before the query or fragment is encoded; others stay as they are.
            // Spaces at the end of the whole input are gone already.
            const char32_t next = at(p_ + 1);
            *url_.opaque_path += (next == '?' || next == '#') ? "%20" : " ";
          } else if (c != kEof) {
            encode_cp(*url_.opaque_path, c, EncodeSet::C0Control);
          }
          break;

        case State::Query:
          if (c == '#' || c == kEof) {
            // The scheme decides the set: "'" becomes "%27" in an http query and stays as it is in
            // a non-special one.
            encode_all(*url_.query, buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
            buffer.clear();
            if (c == '#') {
              state = start_fragment();
            }
          } else {
            buffer += c;
          }
          break;

        case State::Fragment:
          if (c != kEof) encode_cp(*url_.fragment, c, EncodeSet::Fragment);
          break;
      }
      // Reached with p_ at n only when the state consumed the end of input; a state that stepped
      // back gets another pass.
      if (p_ >= n) break;
    }
    return std::move(url_);
  }

 private:
  char32_t at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size()) ? in_[static_cast<std::size_t>(i)] : kEof;
  }
  std::u32string_view rest() const {
    // Clamped at both ends because p_ can be before the first character or at the end.
    const std::size_t from = std::min(static_cast<std::size_t>(std::max<std::ptrdiff_t>(p_, 0)), in_.size());
    return std::u32string_view(in_).substr(from);
  }
  bool special() const { return scheme_is_special(url_.scheme); }

  State start_query() {
    // Sets an empty but present query, so a lone "?" survives in href(); start_fragment does the
    // same for "#".
    url_.query.emplace();
    return State::Query;
  }
  State start_fragment() {
    url_.fragment.emplace();
    return State::Fragment;
  }

  // A relative reference once the base's path and query are taken over: "?"
  // starts a new query, "#" a fragment, anything else a path read from the
  // base's path as `trim` leaves it.
  template <class F>
  void after_base_path(char32_t c, State& state, F trim) {
    if (c == '?') {
      state = start_query();
    } else if (c == '#') {
      state = start_fragment();
    } else if (c != kEof) {
      // A new path discards the base's query and, in the usual case, its last segment: "c" against
      // "/a/b?q" gives "/a/c".
      url_.query.reset();
      trim();
      state = State::Path;
      --p_;
    }
  }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  void shorten_path() {
    // ".." never climbs above a file URL's drive: "C:" stays when it is the only segment.
    if (url_.scheme == "file" && url_.segments.size() == 1 && is_normalized_drive_letter(url_.segments[0])) return;
    if (!url_.segments.empty()) url_.segments.pop_back();
  }

  std::u32string in_;
  const Url* base_;
  Url url_;
  std::ptrdiff_t p_ = 0;
  std::string path_buffer_;  // the path segment being read, percent-encoded
};

// Drops leading and trailing C0 controls and spaces, and every tab and line
// break inside.
std::u32string clean_input(std::string_view input) {
  std::u32string in = decode_utf8(input);
  // Done on code points before parsing, so the parser never sees a tab or line break, not even
  // inside the scheme or host. Only characters up to U+0020 are trimmed; a no-break space stays.
  std::size_t b = 0, e = in.size();
  while (b < e && in[b] <= 0x20) ++b;
  while (e > b && in[e - 1] <= 0x20) --e;
  std::u32string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i)
    if (in[i] != '\t' && in[i] != '\n' && in[i] != '\r') out.push_back(in[i]);
  return out;
}

}  // namespace

std::string Host::serialize() const {
  switch (kind) {
    case HostKind::Ipv4:
      // The address is held as one number with the first byte on top.
      return std::to_string(ipv4 >> 24) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
             std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
    case HostKind::Ipv6:
      return "[" + serialize_ipv6(ipv6) + "]";
    case HostKind::Domain:
    case HostKind::Opaque:
      return name;
    case HostKind::Empty:
      return {};
  }
  return {};
}

bool Url::is_special() const { return scheme_is_special(scheme); }

// A missing host and an empty one both give an empty string; test `host` itself to tell them
// apart.
std::string Url::hostname() const { return host ? host->serialize() : std::string(); }

std::optional<std::uint16_t> Url::port_or_default() const { return port ? port : default_port(scheme); }

std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  // The slash goes before each segment, so no segments give "" and a single empty one gives "/".
  for (const std::string& s : segments) {
    out += '/';
    out += s;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (includes_credentials()) {
      out += username;
      // An empty password loses its colon as well: "user:@" is written "user@".
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host->serialize();
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && segments.size() > 1 && segments[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Nothing for "file" and for non-special schemes, so the Port state keeps any port given with
// them.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

Result<Url> parse(std::string_view input) { return Parser(clean_input(input), nullptr).run(); }

// The base is only read during this call; the returned Url holds its own copies of what it takes
// from it.
Result<Url> parse(std::string_view input, const Url& base) { return Parser(clean_input(input), &base).run(); }

}  // namespace platform::url
