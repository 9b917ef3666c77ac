/*
 * Builds Word files in memory: a caller wraps body markup with document_xml, lists it with any
 * other parts under their archive names, and gets the zip bytes from archive.
 */
#pragma once
// Word files made of parts: the main part around a body, with the usual
// namespaces declared, and archives made of named parts.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/zip.h"

namespace word_parts {

// Each piece begins with a space, so the whole can follow "<w:document" directly. A body may use
// only these prefixes unless it declares its own.
inline constexpr const char* kNamespaces =
    R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
    R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
    R"( xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math")"
    R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")"
    R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
    R"( xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture")"
    R"( xmlns:v="urn:schemas-microsoft-com:vml")"
    R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")";

// The body is inserted unescaped, so it must already be well-formed markup, with a literal
// ampersand written as &amp;.
inline std::string document_xml(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document") + kNamespaces + "><w:body>" + body +
         "</w:body></w:document>";
}

using Parts = std::vector<std::pair<std::string, std::string>>;

// Entries keep the order of the parts, and names are passed on unchecked. A write error becomes an
// exception, so callers need no result check.
inline std::string archive(const Parts& parts) {
  std::vector<platform::zip::NewEntry> entries;
  for (const auto& [name, bytes] : parts) entries.push_back({name, bytes});
  auto a = platform::zip::write_archive(entries);
  if (!a) throw std::runtime_error("archive: " + a.error());
  return std::move(a).value();
}

}  // namespace word_parts
