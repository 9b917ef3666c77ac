#pragma once
// The DOCX import (#83 `read_docx_from_path`): a Word file becomes the
// editor's blocks, with its images saved as assets of the document, its
// links, formulas and notes, a list of warnings about what was simplified or
// dropped, and three document properties.
//
// The file is untrusted. The archive is refused from the sizes its central
// directory declares before anything is inflated; what the entries really
// hold is counted against the same 100 MiB as they are read (a header may
// understate it), and a part or image that holds more than its own limit is
// refused rather than cut short. XML that declares a DOCTYPE or entities is
// refused, and entry names are only looked up: an image's name reaches the
// disk only through the document store, which cleans it. Assets saved by an
// import that then fails are removed again.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docx/blocks.h"
#include "docx/read/xml.h"
#include "platform/result.h"
#include "platform/zip.h"

namespace docx::read {

struct DocxReadResult {
  std::vector<docx::DocxExportBlock> blocks;
  std::vector<std::string> warnings;
  std::optional<std::string> core_title, core_creator, core_date;
};

// Keys "blocks", "warnings", "core_title", "core_creator", "core_date"; the
// core keys are left out when absent.
void write_json(std::string& out, const DocxReadResult& v);

inline constexpr std::uint64_t kMaxArchiveBytes = 104857600;
inline constexpr std::uint64_t kMaxDocumentBytes = 41943040;
inline constexpr std::uint64_t kMaxStylesBytes = 10485760;
inline constexpr std::uint64_t kMaxNotesBytes = 20971520;
inline constexpr std::uint64_t kMaxCoreBytes = 262144;

// The blocks of one notes part ("footnote"/"Footnotes" or
// "endnote"/"Endnotes"): a heading, then each note's paragraphs, the first
// one led by "[id] ".
// The walk stops early once `deadline` has passed.
std::vector<docx::DocxExportBlock> parse_note_blocks(std::string_view xml_text, std::string_view note_name,
                                                     std::string_view heading, Warnings& warnings,
                                                     const Deadline& deadline = {});

// How long one import may take: a file within the size limits takes seconds,
// and the import cannot be cancelled, so one that runs this long is given up
// ("DOCX import took longer than 120 seconds and was stopped") and the
// images it saved are removed.
inline constexpr std::chrono::seconds kImportTimeLimit{120};

// The import of an opened archive; images go to the document when an id is
// given.
platform::Result<DocxReadResult> read_docx_archive(const platform::zip::Reader& archive,
                                                   const std::optional<std::string>& document_id,
                                                   const Deadline& deadline = {});

// The whole import of the file at `path`.
platform::Result<DocxReadResult> read_docx_from_path_blocking(const std::string& path,
                                                              const std::optional<std::string>& document_id);

// #83: the import on the blocking pool.
platform::Result<DocxReadResult> read_docx_from_path(std::string path, std::optional<std::string> document_id);

}  // namespace docx::read
