#pragma once
// Fonts of the plain-text extractor: character codes to Unicode text and to
// advance widths, for simple fonts (one byte a code, encodings with
// differences, standard glyph names, the metrics of the standard 14 fonts)
// and Type0 fonts (CMaps with code-space ranges, CID widths, ToUnicode maps).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/pdf_objects.h"

namespace platform::pdf_plain_text::detail {

// Unicode text of a standard glyph name ("A", "fi", "uni00E9", "u1F600",
// "f_f_i", "a.sc"); empty when the name is not known.
std::u32string unicode_for_glyph_name(std::string_view name);

// Bounds on the tables a font reads from a file. Real fonts stay far below
// them; a crafted file can declare ranges whose sum is billions of entries.
// Entries past a bound are ignored.
inline constexpr std::size_t kMaxCMapEntries = std::size_t{1} << 18;  // code to text, or CID widths, written
inline constexpr std::size_t kMaxCMapText = std::size_t{1} << 20;     // code points of mapped text written
inline constexpr std::size_t kMaxCidRanges = std::size_t{1} << 16;
inline constexpr std::size_t kMaxCodeSpaces = 64;
// The most decoded bytes read from one CMap or font program stream.
inline constexpr std::size_t kMaxFontStreamBytes = std::size_t{64} << 20;

// Parses a CMap (ToUnicode or encoding CMap) into code-space ranges, code to
// Unicode entries and code to CID entries.
struct CMapData {
  struct CodeSpace {
    int bytes;
    uint32_t lo, hi;
  };
  struct CidRange {
    uint32_t lo, hi, cid;
  };
  std::vector<CodeSpace> codespaces;
  std::unordered_map<uint32_t, std::u32string> unicode;
  std::vector<CidRange> cid_ranges;
};
CMapData parse_cmap(std::string_view data);

// CID ranges as sorted, disjoint ranges, so that a code finds its CID by
// binary search; where ranges overlap, the earlier one holds.
std::vector<CMapData::CidRange> disjoint_cid_ranges(std::vector<CMapData::CidRange> ranges);

std::u32string decode_utf16be(std::string_view bytes);

class Font {
 public:
  static Font from_dictionary(const pdf_objects::Object& dict);

  // About how many bytes the font holds, for the memory budget of a document.
  std::size_t approx_bytes() const;

  // The size of the font's glyphs per unit of font size, in which the
  // layout measures its gaps: 1, but for a Type 3 font whose glyphs' em is
  // far from one unit of text space (judged by their advances).
  double size_scale() const { return size_scale_; }

  // One decoded character code.
  struct Glyph {
    uint32_t code;
    int bytes;
    std::u32string_view text;  // Unicode text; empty when unknown
    double width;              // advance in text space units per unit of font size
    bool word_space;           // a one-byte code 32: word spacing applies
  };

  // Splits `bytes` into character codes and calls `f(const Glyph&)` for each.
  template <class F>
  void decode(std::string_view bytes, F&& f) const {
    if (!composite_) {
      for (unsigned char c : bytes) {
        f(Glyph{c, 1, simple_text_[c], simple_width_[c], c == 32});
      }
      return;
    }
    std::size_t i = 0;
    while (i < bytes.size()) {
      int n = code_length(bytes, i);
      uint32_t code = 0;
      for (int k = 0; k < n; ++k) code = (code << 8) | static_cast<unsigned char>(bytes[i + k]);
      i += n;
      std::u32string_view text;
      auto it = to_unicode_.find(code);
      if (it != to_unicode_.end()) {
        text = it->second;
      } else if (ucs2_codes_) {
        scratch_.assign(1, static_cast<char32_t>(code));
        text = scratch_;
      }
      f(Glyph{code, n, text, cid_width(cid_for(code, n)), n == 1 && code == 32});
    }
  }

 private:
  int code_length(std::string_view bytes, std::size_t i) const;
  uint32_t cid_for(uint32_t code, int bytes) const;
  double cid_width(uint32_t cid) const;

  bool composite_ = false;
  // Simple fonts.
  std::array<std::u32string, 256> simple_text_;
  std::array<double, 256> simple_width_{};
  // Type0 fonts.
  std::vector<CMapData::CodeSpace> codespaces_;
  std::vector<CMapData::CidRange> cid_ranges_;
  bool identity_ = true;
  bool ucs2_codes_ = false;
  std::unordered_map<uint32_t, std::u32string> to_unicode_;
  std::unordered_map<uint32_t, double> cid_widths_;
  double default_width_ = 1.0;
  double size_scale_ = 1.0;
  mutable std::u32string scratch_;
};

}  // namespace platform::pdf_plain_text::detail
