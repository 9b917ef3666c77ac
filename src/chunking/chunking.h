#pragma once
// Text chunking: the text of one page (or any text) becomes the pieces that a
// library indexes, embeds and searches. Cuts go at numbered section headings
// first, then at blank-line paragraph breaks, and paragraphs that are too long
// are cut by a sliding window that ends at white space or punctuation. All
// sizes and positions are UTF-8 bytes; every cut lands on a character
// boundary. Pure: no state, never fails.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "types/records.h"

namespace chunking {

struct Chunk {
  static constexpr std::string_view kRecordName = "Chunk";
  std::string id;  // "chunk-{document id}-{page number}-{chunk index}"
  std::string content;  // the piece, trimmed
  std::uint32_t page_number = 0;
  std::uint32_t chunk_index = 0;
  std::uint64_t start_index = 0;  // of the untrimmed piece, from the start of the document
  std::uint64_t end_index = 0;
  std::optional<std::string> context_before;  // left out of JSON when absent
  std::optional<std::string> context_after;
  std::optional<std::vector<types::TextSegment>> formatted_segments;
  bool operator==(const Chunk&) const = default;
};

// Settings the front end may send; an absent member means the default.
struct ChunkingOptions {
  static constexpr std::string_view kRecordName = "ChunkingOptions";
  std::optional<std::uint64_t> max_chunk_size;   // default 1000, at least 64
  std::optional<std::uint64_t> chunk_overlap;    // default 200, at most a third of the maximum
  std::optional<bool> preserve_paragraphs;       // accepted, no effect
  std::optional<bool> preserve_sections;         // default true
  bool operator==(const ChunkingOptions&) const = default;
};

inline constexpr std::size_t kDefaultMaxChunkSize = 1000;
inline constexpr std::size_t kDefaultChunkOverlap = 200;

// Chunks `text` of page `page_number`; `base_offset` is the text's position
// in the whole document and is added to every chunk position.
std::vector<Chunk> chunk_text(std::string_view text, std::uint32_t page_number, std::string_view document_id,
                              std::uint64_t base_offset, const std::optional<ChunkingOptions>& options);

// One chunking pass with settled numbers.
std::vector<Chunk> chunk_text_inner(std::string_view text, std::uint32_t page_number, std::string_view document_id,
                                    std::uint64_t base_offset, std::size_t max_size, std::size_t overlap,
                                    bool preserve_sections);

// One section: whole when it fits, else by paragraphs.
std::vector<Chunk> chunk_section(std::string_view section, std::uint32_t page_number, std::string_view document_id,
                                 std::uint32_t first_index, std::uint64_t offset, std::size_t max_size,
                                 std::size_t overlap);

// The sliding window over one paragraph.
std::vector<Chunk> split_large_paragraph(std::string_view paragraph, std::uint32_t page_number,
                                         std::string_view document_id, std::uint32_t first_index,
                                         std::uint64_t offset, std::size_t max_size, std::size_t overlap);

Chunk create_chunk(std::string_view piece, std::uint32_t page_number, std::string_view document_id,
                   std::uint32_t chunk_index, std::uint64_t start_index, std::uint64_t end_index);

// The heading test on a heading's title.
bool is_plausible_section_header(std::string_view title);

// JSON: a Chunk is written with its optional members left out when absent;
// both records are read from an object (undeclared keys ignored) or from an
// array of one value per member.
void write_json(std::string& out, const Chunk& chunk);
platform::Result<Chunk> decode_json(const platform::json::Value& v, Chunk*);
platform::Result<ChunkingOptions> decode_json(const platform::json::Value& v, ChunkingOptions*);

}  // namespace chunking
