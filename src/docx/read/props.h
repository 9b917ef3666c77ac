#pragma once
// Paragraph classification for the DOCX import: the style a paragraph
// names, its alignment and numbering, list kinds, heading levels, title and
// subtitle styles; the digests of the style and numbering parts; and the
// document properties of docProps/core.xml.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "docx/read/xml.h"

namespace docx::read {

struct ParagraphProps {
  std::optional<std::string> style_id;
  std::optional<std::string> align;  // "start", "center", "end" or "both"
  bool has_num_pr = false;
  std::optional<std::uint32_t> num_id;
  std::uint32_t ilvl = 0;
};

ParagraphProps parse_p_pr(const platform::xml::Element& p);

// Whether the level is numbered (true) or bulleted. A numbering instance
// that the numbering part does not know gives bullets and, once per import,
// a warning.
bool list_ordered_for(const NumberingState& numbering, std::optional<std::uint32_t> num_id, std::uint32_t ilvl,
                      Warnings& warnings);

// A heading level 1 to 3 from the style id, then the style's name, then its
// outline level.
std::optional<std::uint8_t> heading_level_from_style(std::string_view style_id, const StyleInfo* style);
// For one lower-cased style id or name.
std::optional<std::uint8_t> heading_level_from_id_or_name(std::string_view s);
// "Title", "Subtitle" or nothing.
std::optional<std::string> word_title_subtitle(std::string_view style_id, const StyleInfo* style);

// The style table of a styles part's text (empty when it does not parse).
StyleTable parse_styles(std::string_view text);
// The numbering digest of a numbering part's text (empty when it does not
// parse).
NumberingState parse_numbering(std::string_view text);

struct CoreProperties {
  std::optional<std::string> title, creator, date;
};
CoreProperties parse_core_xml(std::string_view text);

}  // namespace docx::read
