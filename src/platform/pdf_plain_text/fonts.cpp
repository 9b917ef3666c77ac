#include "platform/pdf_plain_text/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "platform/pdf_plain_text/lexer.h"
#include "platform/tex_font_encoding.h"

namespace platform::pdf_plain_text::detail {

namespace {

struct GlyphNameEntry {
  const char* name;
  uint32_t code;
};
struct GlyphWidthEntry {
  const char* name;
  int width;
};
struct StandardFontMetrics {
  const char* name;
  const GlyphWidthEntry* widths;
  std::size_t count;
};

#include "platform/pdf_plain_text/font_tables.inc"

bool name_less(const char* a, std::string_view b) {
  return std::string_view(a) < b;
}

const StandardFontMetrics* standard_font(std::string_view base_font) {
  // Drop a subset tag such as "ABCDEF+".
  if (base_font.size() > 7 && base_font[6] == '+') base_font.remove_prefix(7);
  struct Alias {
    const char* from;
    const char* to;
  };
  static const Alias aliases[] = {
      {"Arial", "Helvetica"},
      {"ArialMT", "Helvetica"},
      {"Arial,Bold", "Helvetica-Bold"},
      {"Arial-BoldMT", "Helvetica-Bold"},
      {"Arial,Italic", "Helvetica-Oblique"},
      {"Arial-ItalicMT", "Helvetica-Oblique"},
      {"Arial,BoldItalic", "Helvetica-BoldOblique"},
      {"Arial-BoldItalicMT", "Helvetica-BoldOblique"},
      {"TimesNewRoman", "Times-Roman"},
      {"TimesNewRomanPSMT", "Times-Roman"},
      {"TimesNewRoman,Bold", "Times-Bold"},
      {"TimesNewRomanPS-BoldMT", "Times-Bold"},
      {"TimesNewRoman,Italic", "Times-Italic"},
      {"TimesNewRomanPS-ItalicMT", "Times-Italic"},
      {"TimesNewRoman,BoldItalic", "Times-BoldItalic"},
      {"TimesNewRomanPS-BoldItalicMT", "Times-BoldItalic"},
      {"CourierNew", "Courier"},
      {"CourierNewPSMT", "Courier"},
      {"CourierNew,Bold", "Courier-Bold"},
      {"CourierNewPS-BoldMT", "Courier-Bold"},
  };
  for (const Alias& a : aliases) {
    if (base_font == a.from) {
      base_font = a.to;
      break;
    }
  }
  for (const StandardFontMetrics& m : kStandardFonts) {
    if (base_font == m.name) return &m;
  }
  return nullptr;
}

int standard_width(const StandardFontMetrics& m, std::string_view glyph) {
  const GlyphWidthEntry* end = m.widths + m.count;
  const GlyphWidthEntry* it = std::lower_bound(m.widths, end, glyph, [](const GlyphWidthEntry& e, std::string_view g) {
    return name_less(e.name, g);
  });
  if (it != end && glyph == it->name) return it->width;
  return -1;
}

void append_utf16_units(const std::vector<uint16_t>& units, std::u32string& out) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    uint16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      out.push_back(static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(u);
    }
  }
}

// A number from the file as a code or CID: nothing when it is none
// (negative, beyond 32 bits, or not a number at all).
std::optional<uint32_t> to_code(double v) {
  if (!(v >= 0 && v <= 4294967295.0)) return std::nullopt;
  return static_cast<uint32_t>(v);
}
std::optional<uint32_t> to_code(int64_t v) {
  if (v < 0 || v > int64_t{0xFFFFFFFF}) return std::nullopt;
  return static_cast<uint32_t>(v);
}

uint32_t code_value(std::string_view bytes) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < bytes.size() && i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

bool parse_hex_run(std::string_view s, std::u32string& out) {
  if (s.empty() || s.size() % 4 != 0) return false;
  for (std::size_t i = 0; i < s.size(); i += 4) {
    uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int h = hex_value(static_cast<unsigned char>(s[i + k]));
      if (h < 0) return false;
      v = v * 16 + h;
    }
    if (v >= 0xD800 && v <= 0xDFFF) return false;
    out.push_back(static_cast<char32_t>(v));
  }
  return true;
}

// One component of a glyph name (no "_" and no suffix).
std::u32string unicode_for_component(std::string_view name) {
  std::u32string out;
  if (name.empty()) return out;
  const GlyphNameEntry* begin = kGlyphNames;
  const GlyphNameEntry* end = kGlyphNames + sizeof(kGlyphNames) / sizeof(kGlyphNames[0]);
  const GlyphNameEntry* it = std::lower_bound(
      begin, end, name, [](const GlyphNameEntry& e, std::string_view g) { return name_less(e.name, g); });
  if (it != end && name == it->name) {
    out.push_back(static_cast<char32_t>(it->code));
    return out;
  }
  if (name.size() >= 7 && name.substr(0, 3) == "uni") {
    if (parse_hex_run(name.substr(3), out)) return out;
    out.clear();
    return out;
  }
  if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u') {
    uint32_t v = 0;
    for (char c : name.substr(1)) {
      int h = hex_value(static_cast<unsigned char>(c));
      if (h < 0) return {};
      v = v * 16 + h;
    }
    if (v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) out.push_back(static_cast<char32_t>(v));
    return out;
  }
  return out;
}

}  // namespace

std::u32string unicode_for_glyph_name(std::string_view name) {
  std::size_t dot = name.find('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  std::u32string whole = unicode_for_component(name);
  if (!whole.empty() || name.find('_') == std::string_view::npos) return whole;
  std::u32string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('_', start);
    if (end == std::string_view::npos) end = name.size();
    out += unicode_for_component(name.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::u32string decode_utf16be(std::string_view bytes) {
  std::vector<uint16_t> units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<uint16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                          static_cast<unsigned char>(bytes[i + 1])));
  std::u32string out;
  append_utf16_units(units, out);
  return out;
}

CMapData parse_cmap(std::string_view data) {
  CMapData out;
  Lexer lx(data);
  // Operands seen since the last keyword (strings, numbers, names).
  struct Operand {
    Tok tok;
    std::string text;
    double number;
  };
  std::vector<Operand> ops;
  enum class Section { None, CodeSpace, BfChar, BfRange, CidChar, CidRange } section = Section::None;
  constexpr uint32_t kMaxRange = 65536;
  // Long sections are taken in slices of whole pairs and triples, so that
  // their operands are never all held at once.
  constexpr std::size_t kSlice = 6 * 1024;

  // Every entry written counts, overwrites too: the work of a CMap is
  // bounded, not only its size.
  std::size_t entries = 0, text_written = 0;
  auto put_unicode = [&](uint32_t code, std::u32string text) {
    if (entries >= kMaxCMapEntries || text.size() > kMaxCMapText - text_written) return;
    ++entries;
    text_written += text.size();
    out.unicode[code] = std::move(text);
  };
  auto unicode_full = [&] { return entries >= kMaxCMapEntries || text_written >= kMaxCMapText; };
  auto put_cid_range = [&](uint32_t lo, uint32_t hi, std::optional<uint32_t> cid) {
    if (cid && out.cid_ranges.size() < kMaxCidRanges) out.cid_ranges.push_back({lo, hi, *cid});
  };

  auto flush_section = [&]() {
    switch (section) {
      case Section::CodeSpace:
        for (std::size_t i = 0; i + 1 < ops.size(); i += 2) {
          if (ops[i].tok != Tok::String || ops[i + 1].tok != Tok::String) continue;
          int n = static_cast<int>(ops[i].text.size());
          if (n < 1 || n > 4 || out.codespaces.size() >= kMaxCodeSpaces) continue;
          out.codespaces.push_back({n, code_value(ops[i].text), code_value(ops[i + 1].text)});
        }
        break;
      case Section::BfChar:
        for (std::size_t i = 0; i + 1 < ops.size(); i += 2) {
          if (ops[i].tok != Tok::String) continue;
          uint32_t code = code_value(ops[i].text);
          if (ops[i + 1].tok == Tok::String)
            put_unicode(code, decode_utf16be(ops[i + 1].text));
          else if (ops[i + 1].tok == Tok::Name)
            put_unicode(code, unicode_for_glyph_name(ops[i + 1].text));
        }
        break;
      case Section::CidChar:
        for (std::size_t i = 0; i + 1 < ops.size(); i += 2) {
          if (ops[i].tok != Tok::String || ops[i + 1].tok != Tok::Number) continue;
          uint32_t code = code_value(ops[i].text);
          put_cid_range(code, code, to_code(ops[i + 1].number));
        }
        break;
      case Section::CidRange:
        for (std::size_t i = 0; i + 2 < ops.size(); i += 3) {
          if (ops[i].tok != Tok::String || ops[i + 1].tok != Tok::String || ops[i + 2].tok != Tok::Number) continue;
          put_cid_range(code_value(ops[i].text), code_value(ops[i + 1].text), to_code(ops[i + 2].number));
        }
        break;
      default:
        break;
    }
    ops.clear();
  };

  // bfrange entries carry arrays, so they are read as they come.
  for (;;) {
    Tok t = lx.next();
    if (t == Tok::End) break;
    if (section == Section::BfRange) {
      if (t == Tok::Keyword && lx.keyword == "endbfrange") {
        section = Section::None;
        ops.clear();
        continue;
      }
      if (t == Tok::String) {
        ops.push_back({t, lx.text, 0});
        if (ops.size() == 2) {
          // Destination: a string or an array of strings.
          Tok d = lx.next();
          uint32_t lo = code_value(ops[0].text), hi = code_value(ops[1].text);
          ops.clear();
          if (hi < lo || hi - lo > kMaxRange || unicode_full()) {
            if (d == Tok::ArrayBegin)
              while ((d = lx.next()) != Tok::ArrayEnd && d != Tok::End) {
              }
            continue;
          }
          if (d == Tok::String) {
            std::u32string base = decode_utf16be(lx.text);
            for (uint32_t c = lo; c <= hi && !unicode_full(); ++c) {
              std::u32string v = base;
              if (!v.empty()) v.back() = static_cast<char32_t>(v.back() + (c - lo));
              put_unicode(c, std::move(v));
            }
          } else if (d == Tok::ArrayBegin) {
            uint32_t c = lo;
            while ((d = lx.next()) != Tok::ArrayEnd && d != Tok::End) {
              if (d == Tok::String && c <= hi) put_unicode(c, decode_utf16be(lx.text));
              ++c;
            }
          }
        }
      }
      continue;
    }
    switch (t) {
      // Operands matter only inside a section.
      case Tok::String:
      case Tok::Name:
        if (section != Section::None) ops.push_back({t, lx.text, 0});
        break;
      case Tok::Number:
        if (section != Section::None) ops.push_back({t, std::string(), lx.number});
        break;
      case Tok::Keyword: {
        std::string_view k = lx.keyword;
        if (k == "begincodespacerange") {
          ops.clear();
          section = Section::CodeSpace;
        } else if (k == "beginbfchar") {
          ops.clear();
          section = Section::BfChar;
        } else if (k == "beginbfrange") {
          ops.clear();
          section = Section::BfRange;
        } else if (k == "begincidchar") {
          ops.clear();
          section = Section::CidChar;
        } else if (k == "begincidrange") {
          ops.clear();
          section = Section::CidRange;
        } else if (k.substr(0, 3) == "end" && section != Section::None) {
          flush_section();
          section = Section::None;
        } else if (section == Section::None) {
          ops.clear();
        }
        break;
      }
      default:
        if (section == Section::None) ops.clear();
        break;
    }
    if (ops.size() >= kSlice) flush_section();
  }
  return out;
}

// The ranges are laid down from the last to the first, each over what lies
// beneath it, so that the earliest one holds where they overlap.
std::vector<CMapData::CidRange> disjoint_cid_ranges(std::vector<CMapData::CidRange> ranges) {
  using Range = CMapData::CidRange;
  std::map<uint32_t, Range> by_lo;
  for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
    if (r->hi < r->lo) continue;
    auto it = by_lo.upper_bound(r->lo);
    if (it != by_lo.begin()) {
      auto prev = std::prev(it);
      Range p = prev->second;
      if (p.hi >= r->lo) {  // `p` reaches into the new range: keep its parts outside
        by_lo.erase(prev);
        if (p.lo < r->lo) by_lo[p.lo] = Range{p.lo, r->lo - 1, p.cid};
        if (p.hi > r->hi) by_lo[r->hi + 1] = Range{r->hi + 1, p.hi, p.cid + (r->hi + 1 - p.lo)};
      }
    }
    for (it = by_lo.lower_bound(r->lo); it != by_lo.end() && it->second.lo <= r->hi;) {
      Range p = it->second;
      it = by_lo.erase(it);
      if (p.hi > r->hi) by_lo[r->hi + 1] = Range{r->hi + 1, p.hi, p.cid + (r->hi + 1 - p.lo)};
    }
    by_lo[r->lo] = *r;
  }
  std::vector<Range> out;
  out.reserve(by_lo.size());
  for (const auto& [lo, r] : by_lo) out.push_back(r);
  return out;
}

namespace {

const char* const* base_encoding_table(std::string_view name) {
  if (name == "WinAnsiEncoding") return kWinAnsiEncoding;
  if (name == "MacRomanEncoding") return kMacRomanEncoding;
  if (name == "MacExpertEncoding") return kMacExpertEncoding;
  if (name == "StandardEncoding") return kStandardEncoding;
  return nullptr;
}

// The built-in encoding of an embedded Type 1 font program: the
// "dup CODE /name put" entries of its clear-text part. False when the font
// uses StandardEncoding or has no program.
bool builtin_type1_encoding(const pdf_objects::Object& descriptor, std::array<std::string, 256>& names) {
  pdf_objects::Object file = descriptor.get("FontFile");
  if (!file.is_stream()) return false;
  Result<std::string> data = file.stream_data(kMaxFontStreamBytes);
  if (!data.ok()) return false;
  std::string_view clear = data.value();
  int64_t len1 = file.get("Length1").as_int(0);
  if (len1 > 0 && static_cast<std::size_t>(len1) < clear.size()) clear = clear.substr(0, static_cast<std::size_t>(len1));
  std::size_t at = clear.find("/Encoding");
  if (at == std::string_view::npos) return false;
  Lexer lx(clear.substr(at + 9));
  bool any = false;
  int64_t code = -1;
  enum { Dup, Code, Name } expect = Dup;
  for (int guard = 0; guard < 4096; ++guard) {
    Tok t = lx.next();
    if (t == Tok::End) break;
    if (t == Tok::Keyword) {
      if (lx.keyword == "StandardEncoding" || lx.keyword == "def" || lx.keyword == "eexec") break;
      expect = lx.keyword == "dup" ? Code : Dup;
      continue;
    }
    if (expect == Code && t == Tok::Number) {
      code = lx.number >= 0 && lx.number < 256 ? static_cast<int64_t>(lx.number) : -1;
      expect = Name;
    } else if (expect == Name && t == Tok::Name) {
      if (code >= 0 && code < 256) {
        names[code] = lx.text;
        any = true;
      }
      expect = Dup;
    } else {
      expect = Dup;
    }
  }
  return any;
}

// Glyph names made of a letter prefix and a number, as producers name the
// glyphs of fonts they build without standard names: "a97" (bitmap fonts),
// "c65", "g3", "cid123", "glyph12", "index7" (decimal), "G41", "x4A" (one
// letter and two hexadecimal digits). -1 where the name has no such form.
struct NumberedName {
  int64_t decimal = -1;
  int hex = -1;
};

NumberedName numbered_glyph_name(std::string_view name) {
  auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  NumberedName out;
  if (name.size() == 3 && is_letter(name[0])) {
    int hi = hex_value(static_cast<unsigned char>(name[1])), lo = hex_value(static_cast<unsigned char>(name[2]));
    if (hi >= 0 && lo >= 0) out.hex = hi * 16 + lo;
  }
  std::size_t p = 0;
  while (p < name.size() && is_letter(name[p])) ++p;
  std::string_view prefix = name.substr(0, p), digits = name.substr(p);
  bool known_prefix = (p >= 1 && p <= 2) || prefix == "cid" || prefix == "glyph" || prefix == "index";
  if (known_prefix && !digits.empty() && digits.size() <= 5 &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    out.decimal = 0;
    for (char c : digits) out.decimal = out.decimal * 10 + (c - '0');
  }
  return out;
}

// Reads the numbered names among a font's Differences that name no standard
// glyph as the character codes they stand for; a code then takes its
// character from the encoding the font names, or else is read as Latin-1.
// Decimal or hexadecimal is decided once for the font: by which reading
// gives back the codes the names are listed at (producers name a glyph after
// its own code), failing that by whether any name has a hexadecimal letter.
void read_numbered_glyph_names(const std::array<std::string, 256>& names, const std::array<bool, 256>& listed,
                               const char* const* encoding, std::array<std::u32string, 256>& text) {
  std::array<NumberedName, 256> numbered;
  int decimal_matches = 0, hex_matches = 0;
  bool hex_letters = false;
  for (int c = 0; c < 256; ++c) {
    if (!listed[c] || !text[c].empty() || names[c].empty()) continue;
    numbered[c] = numbered_glyph_name(names[c]);
    decimal_matches += numbered[c].decimal == c;
    hex_matches += numbered[c].hex == c;
    hex_letters = hex_letters || (numbered[c].hex >= 0 && numbered[c].decimal < 0);
  }
  bool hex = hex_matches > decimal_matches || (hex_matches == decimal_matches && hex_letters);
  for (int c = 0; c < 256; ++c) {
    const NumberedName& n = numbered[c];
    int64_t code = hex && n.hex >= 0 ? n.hex : n.decimal >= 0 ? n.decimal : n.hex;
    if (code < 0 || code > 255) continue;  // a simple font's codes are single bytes
    if (encoding && encoding[code]) {
      text[c] = unicode_for_glyph_name(encoding[code]);
    } else if (code >= 0x20 && !(code >= 0x7F && code <= 0x9F)) {
      text[c] = std::u32string(1, static_cast<char32_t>(code));
    }
  }
}

// The TeX encoding of a bitmap font as pdfTeX and dvips embed it: a Type 3
// font whose Differences name every glyph "a" and its own decimal code,
// judged from the codes it names. Nothing for any other font.
std::optional<tex_font_encoding::Encoding> tex_bitmap_encoding(const std::array<std::string, 256>& names,
                                                               const std::array<bool, 256>& listed) {
  std::array<bool, 256> used{};
  bool any = false;
  for (int c = 0; c < 256; ++c) {
    if (!listed[c] || names[c].empty() || names[c] == ".notdef") continue;
    NumberedName n = numbered_glyph_name(names[c]);
    if (names[c][0] != 'a' || n.decimal != c) return std::nullopt;
    used[c] = any = true;
  }
  if (!any) return std::nullopt;
  return tex_font_encoding::guess(used);
}

// Most producers scale a Type 3 font's glyphs to an em of one unit of text
// space, as other fonts have; some draw them at a fraction (or a multiple)
// of it and set a font size to match, which then misstates how large the
// glyphs are. Their advances tell: half an em is a typical one.
double type3_size_scale(const std::array<double, 256>& widths) {
  std::vector<double> w;
  for (double x : widths)
    if (std::isfinite(x) && x > 0) w.push_back(x);
  if (w.empty()) return 1.0;
  std::nth_element(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(w.size() / 2), w.end());
  double median = w[w.size() / 2];
  return median < 0.2 || median > 2.5 ? median / 0.5 : 1.0;
}

CMapData load_to_unicode(const pdf_objects::Object& font) {
  pdf_objects::Object tu = font.get("ToUnicode");
  if (!tu.is_stream()) return {};
  Result<std::string> data = tu.stream_data(kMaxFontStreamBytes);
  if (!data.ok()) return {};
  return parse_cmap(data.value());
}

}  // namespace

Font Font::from_dictionary(const pdf_objects::Object& dict) {
  Font f;
  std::string subtype = dict.get("Subtype").name();
  if (subtype == "Type0") {
    f.composite_ = true;
    pdf_objects::Object enc = dict.get("Encoding");
    if (enc.is_name()) {
      std::string n = enc.name();
      f.identity_ = true;
      f.ucs2_codes_ = n.find("UCS2") != std::string::npos || n.find("UTF16") != std::string::npos;
    } else if (enc.is_stream()) {
      Result<std::string> data = enc.stream_data(kMaxFontStreamBytes);
      if (data.ok()) {
        CMapData cm = parse_cmap(data.value());
        f.codespaces_ = std::move(cm.codespaces);
        f.cid_ranges_ = std::move(cm.cid_ranges);
        f.identity_ = f.cid_ranges_.empty();
      }
    }
    CMapData tu = load_to_unicode(dict);
    f.to_unicode_ = std::move(tu.unicode);
    if (f.codespaces_.empty() && !tu.codespaces.empty() && !enc.is_name()) f.codespaces_ = tu.codespaces;
    pdf_objects::Object desc = dict.get("DescendantFonts").at(0);
    if (desc.has_key("DW")) f.default_width_ = desc.get("DW").as_number(1000) / 1000.0;
    pdf_objects::Object w = desc.get("W");
    std::size_t n = w.size();
    // Every width written counts against the bound, overwrites too.
    std::size_t written = 0;
    for (std::size_t i = 0; i < n && written < kMaxCMapEntries;) {
      pdf_objects::Object first = w.at(i);
      if (!first.is_number()) break;
      std::optional<uint32_t> c = to_code(first.as_int());
      pdf_objects::Object second = w.at(i + 1);
      if (second.is_array()) {
        std::size_t m = std::min(second.size(), kMaxCMapEntries - written);
        if (c && m > 0xFFFFFFFFu - *c) m = 0xFFFFFFFFu - *c + 1;  // no CID past the last one
        for (std::size_t k = 0; c && k < m; ++k)
          f.cid_widths_[*c + static_cast<uint32_t>(k)] = second.at(k).as_number() / 1000.0;
        if (c) written += m;
        i += 2;
      } else if (second.is_number() && i + 2 < n) {
        std::optional<uint32_t> last = to_code(second.as_int());
        double width = w.at(i + 2).as_number() / 1000.0;
        if (c && last && *last >= *c && *last - *c <= 65536 && *last - *c < kMaxCMapEntries - written) {
          for (uint32_t k = *c;; ++k) {
            f.cid_widths_[k] = width;
            if (k == *last) break;
          }
          written += *last - *c + 1;
        }
        i += 3;
      } else {
        break;
      }
    }
    f.cid_ranges_ = disjoint_cid_ranges(std::move(f.cid_ranges_));
    return f;
  }

  // Simple fonts: Type1, MMType1, TrueType, Type3.
  std::string base_font = dict.get("BaseFont").name();
  const StandardFontMetrics* std_metrics = standard_font(base_font);
  pdf_objects::Object descriptor = dict.get("FontDescriptor");
  int64_t flags = descriptor.get("Flags").as_int(0);
  bool symbolic = (flags & 4) != 0 && (flags & 32) == 0;

  std::string std_name = std_metrics ? std_metrics->name : "";
  const char* const* base = nullptr;
  if (std_name == "Symbol") {
    base = kSymbolEncoding;
  } else if (std_name == "ZapfDingbats") {
    base = kZapfDingbatsEncoding;
  } else if (subtype == "TrueType" && symbolic) {
    base = nullptr;  // codes stand for themselves (below)
  } else if (subtype == "TrueType") {
    base = kWinAnsiEncoding;
  } else {
    base = kStandardEncoding;
  }
  std::array<std::string, 256> names;
  pdf_objects::Object enc = dict.get("Encoding");
  const char* const* named = nullptr;
  if (enc.is_name()) {
    named = base_encoding_table(enc.name());
  } else if (enc.is_dictionary()) {
    named = base_encoding_table(enc.get("BaseEncoding").name());
  }
  if (named) {
    base = named;
  } else if ((subtype == "Type1" || subtype == "MMType1") && builtin_type1_encoding(descriptor, names)) {
    base = nullptr;  // the program's own encoding, already in `names`
  }
  bool codes_are_characters = subtype == "TrueType" && symbolic && !named;
  for (int c = 0; c < 256; ++c) {
    if (base && base[c]) names[c] = base[c];
  }
  std::array<bool, 256> listed{};  // named by Differences
  if (enc.is_dictionary()) {
    pdf_objects::Object diffs = enc.get("Differences");
    std::size_t n = diffs.size();
    int64_t code = 0;
    for (std::size_t i = 0; i < n; ++i) {
      pdf_objects::Object d = diffs.at(i);
      if (d.is_number()) {
        // Kept where counting on from it cannot overflow; past 255 it names no code.
        code = std::clamp<int64_t>(d.as_int(), std::numeric_limits<int64_t>::min() / 2, 256);
      } else if (d.is_name()) {
        if (code >= 0 && code < 256) {
          names[code] = d.name();
          listed[code] = true;
        }
        if (code < 256) ++code;
      }
    }
  }
  for (int c = 0; c < 256; ++c) {
    if (!names[c].empty()) f.simple_text_[c] = unicode_for_glyph_name(names[c]);
    if (f.simple_text_[c].empty() && codes_are_characters && names[c].empty() && c >= 32) {
      // A symbolic TrueType font without an encoding: the code is its own character.
      f.simple_text_[c] = std::u32string(1, static_cast<char32_t>(c));
    }
  }
  std::optional<tex_font_encoding::Encoding> tex;
  if (subtype == "Type3" && !named) tex = tex_bitmap_encoding(names, listed);
  if (tex) {
    for (int c = 0; c < 256; ++c)
      if (listed[c] && names[c] != ".notdef") f.simple_text_[c] = tex_font_encoding::text(*tex, static_cast<unsigned char>(c));
  } else if (std_name != "ZapfDingbats") {
    // Dingbat glyphs are named a1 to a191: names, not codes.
    read_numbered_glyph_names(names, listed, named, f.simple_text_);
  }
  CMapData tu = load_to_unicode(dict);
  for (auto& [code, text] : tu.unicode) {
    if (code < 256) f.simple_text_[code] = text;
  }

  // Widths.
  double scale = 0.001;
  if (subtype == "Type3") {
    pdf_objects::Object fm = dict.get("FontMatrix");
    if (fm.size() >= 1) scale = fm.at(0).as_number(0.001);
  }
  pdf_objects::Object widths = dict.get("Widths");
  if (widths.is_array()) {
    double missing = descriptor.get("MissingWidth").as_number(0) * scale;
    f.simple_width_.fill(missing);
    // FirstChar comes from the file: only codes 0..255 take a width.
    int64_t first = dict.get("FirstChar").as_int(0);
    std::size_t n = widths.size();
    if (first >= -static_cast<int64_t>(n) && first < 256) {
      for (std::size_t i = first < 0 ? static_cast<std::size_t>(-first) : 0; i < n; ++i) {
        int64_t c = first + static_cast<int64_t>(i);
        if (c >= 256) break;
        f.simple_width_[c] = widths.at(i).as_number() * scale;
      }
    }
  } else if (std_metrics) {
    int space = standard_width(*std_metrics, "space");
    for (int c = 0; c < 256; ++c) {
      int w = names[c].empty() ? -1 : standard_width(*std_metrics, names[c]);
      f.simple_width_[c] = (w >= 0 ? w : (c == 32 && space >= 0 ? space : 0)) * 0.001;
    }
  } else {
    f.simple_width_.fill(0.5);
  }
  if (subtype == "Type3") f.size_scale_ = type3_size_scale(f.simple_width_);
  return f;
}

int Font::code_length(std::string_view bytes, std::size_t i) const {
  std::size_t left = bytes.size() - i;
  if (codespaces_.empty()) return left >= 2 ? 2 : static_cast<int>(left);
  for (int n = 1; n <= 4 && static_cast<std::size_t>(n) <= left; ++n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[i + k]);
    for (const CMapData::CodeSpace& cs : codespaces_) {
      if (cs.bytes == n && v >= cs.lo && v <= cs.hi) return n;
    }
  }
  // Not in any range: take the shortest length the code space uses.
  int shortest = 4;
  for (const CMapData::CodeSpace& cs : codespaces_) shortest = std::min(shortest, cs.bytes);
  return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(shortest), left));
}

uint32_t Font::cid_for(uint32_t code, int) const {
  if (identity_) return code;
  // The ranges are sorted and disjoint (disjoint_cid_ranges).
  auto it = std::upper_bound(cid_ranges_.begin(), cid_ranges_.end(), code,
                             [](uint32_t c, const CMapData::CidRange& r) { return c < r.lo; });
  if (it == cid_ranges_.begin()) return 0;
  --it;
  return code <= it->hi ? it->cid + (code - it->lo) : 0;
}

std::size_t Font::approx_bytes() const {
  // Hash nodes cost about 64 bytes each with their bucket; texts longer than
  // the in-place buffer add their own storage.
  std::size_t n = sizeof(Font) + codespaces_.capacity() * sizeof(CMapData::CodeSpace) +
                  cid_ranges_.capacity() * sizeof(CMapData::CidRange) + cid_widths_.size() * 48;
  for (const auto& [code, text] : to_unicode_) n += 64 + (text.size() > 3 ? 4 * text.capacity() : 0);
  for (const std::u32string& text : simple_text_) n += text.size() > 3 ? 4 * text.capacity() : 0;
  return n;
}

double Font::cid_width(uint32_t cid) const {
  auto it = cid_widths_.find(cid);
  return it == cid_widths_.end() ? default_width_ : it->second;
}

}  // namespace platform::pdf_plain_text::detail
