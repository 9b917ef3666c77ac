#pragma once
// A reader of `tokenizer.json` files: the pipeline of added tokens,
// normalizer, pre-tokenizer, model, post-processor, truncation and padding,
// each stage applied exactly as the file configures it.
//
// Supported now: the BERT, Precompiled (a SentencePiece character map),
// Replace, Strip and Sequence normalizers; the BERT, Metaspace,
// WhitespaceSplit and Sequence pre-tokenizers; the WordPiece, Unigram
// (Viterbi) and WordLevel models; the template and BERT post-processors,
// truncation and padding; and the Metaspace decoder. Each stage is an
// interface inside the implementation, so further ones (BPE) slot in beside
// them.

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

  // Turns ids back into text: each id becomes its token (ids without one
  // are passed over), special tokens are dropped when `skip_special_tokens`
  // is set, and the file's decoder joins the rest; without a decoder the
  // tokens are joined with single blanks. Fails with "unsupported decoder
  // type `X`" when the file names a decoder this reader does not know.
  Result<std::string> decode(const std::vector<std::uint32_t>& ids, bool skip_special_tokens) const;

  std::optional<std::uint32_t> token_to_id(std::string_view token) const;
  std::optional<std::string> id_to_token(std::uint32_t id) const;
  std::size_t vocab_size() const;
  // The id the model gives what its vocabulary lacks; none when it has no
  // unknown token.
  std::optional<std::uint32_t> unknown_id() const;

  struct Impl;

 private:
  explicit Tokenizer(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace platform::tokenizer
