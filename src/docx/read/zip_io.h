#pragma once
// The archive-level steps of the DOCX import: one entry read as text under
// a size limit, the images the body uses saved as assets of the document,
// the external link targets of the main part, and the scan for Word
// features that the import simplifies or drops.
//
// Entry names from the archive are only looked up; an image's file name
// reaches the disk only through the document store, which cleans it.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "docx/read/xml.h"
#include "platform/result.h"
#include "platform/zip.h"

namespace docx::read {

inline constexpr std::uint64_t kMaxRelsBytes = 10485760;
inline constexpr std::uint64_t kMaxImageBytes = 26214400;
inline constexpr std::string_view kRelsPart = "word/_rels/document.xml.rels";

// What an import may still inflate in all. The archive's limit is checked
// first against the sizes the central directory declares; this counts what
// the entries really hold, since a header may understate it, so a small
// file can never unpack into more than the limit. Once a read would pass
// it, `exceeded` is set and the import ends with "DOCX archive is too
// large".
struct InflateBudget {
  std::uint64_t left = 0;
  bool exceeded = false;
};

// The entry's content as UTF-8 text. Errors: "missing {name}", "{name} too
// large" (declared size, or the bytes really held, above the limit), "read
// {name}: {cause}", "{name} not valid UTF-8: {cause}", and with a budget
// "DOCX archive is too large" (what it holds passes what is left of it).
platform::Result<std::string> read_zip_entry_limited(const platform::zip::Reader& archive, std::string_view name,
                                                     std::uint64_t limit, InflateBudget* budget = nullptr);

// Relationship id -> http, https or mailto URL of the main part.
LinkMap import_document_hyperlinks(const platform::zip::Reader& archive, InflateBudget* budget = nullptr);

// The archive entry an image relationship's target names, or nothing for a
// target that leaves the archive ("..", a colon) or is blank.
std::optional<std::string> image_entry_name(std::string_view target);

// Saves each image that `referenced` names as an asset of the document, in
// the order the relationships are listed, one asset per entry; without a
// document id nothing is saved. An image whose bytes pass 25 MiB (whatever
// its header declares) is skipped with the warning of unreadable images,
// never saved cut short. `saved` receives the relative path of every asset
// written, so a failed import can take them back.
ImageMap import_document_images(const platform::zip::Reader& archive, const std::optional<std::string>& document_id,
                                Warnings& warnings, const std::set<std::string>& referenced,
                                std::vector<std::string>& saved, InflateBudget* budget = nullptr);

void collect_document_feature_warnings(const platform::zip::Reader& archive, const platform::xml::Element& body,
                                       Warnings& warnings);

// The same scan made one part of the body at a time, for a body read one
// child at a time: add every part, then add the warnings.
class FeatureScan {
 public:
  // The element and everything below it.
  void add(const platform::xml::Element& part);
  void add_warnings(const platform::zip::Reader& archive, Warnings& warnings) const;

 private:
  std::set<std::string_view> seen_;  // views of the scan's own list of names
  bool page_break_ = false;
  bool live_picture_ = false;
};

}  // namespace docx::read
