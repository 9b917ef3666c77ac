#pragma once
// A reader of `tokenizer.json` files: the pipeline of added tokens,
// normalizer, pre-tokenizer, model, post-processor, truncation and padding,
// each stage applied exactly as the file configures it.
//
// Supported now: the BERT normalizer, the BERT pre-tokenizer, the WordPiece
// model, the template and BERT post-processors, truncation and padding.
// Each stage is an interface inside the implementation, so further
// normalizers, pre-tokenizers and models (Unigram, BPE) slot in beside them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform::tokenizer {

struct Encoding {
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> type_ids;
  std::vector<std::string> tokens;
  std::vector<std::uint32_t> attention_mask;  // 1 for real tokens, 0 for padding
};

class Tokenizer {
 public:
  // Reads and checks a tokenizer file. Errors name the cause, e.g.
  // "unsupported model type `BPE`" or "missing field `vocab`".
  static Result<Tokenizer> from_file(const std::filesystem::path& path);
  static Result<Tokenizer> from_json(std::string_view json_text);

  // Encodes one text: added tokens, normalizer, pre-tokenizer, model, then,
  // when `add_special_tokens` is set, the post-processor's special tokens;
  // then the file's truncation and padding.
  Result<Encoding> encode(std::string_view text, bool add_special_tokens) const;

  // The ids of `encode`, without tokens or masks (the hot path of embedding).
  // `out` is replaced.
  Result<void> encode_ids(std::string_view text, bool add_special_tokens,
                          std::vector<std::uint32_t>& out) const;

  std::optional<std::uint32_t> token_to_id(std::string_view token) const;
  std::size_t vocab_size() const;

  struct Impl;

 private:
  explicit Tokenizer(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace platform::tokenizer
