/*
 * Passes the texts to the embedding module with a batch size of 100 unless the caller names
 * another, and returns its answer unchanged.
 */
#include "commands/embedding.h"

#include "embedding/embedding.h"

namespace commands {

platform::Result<std::vector<std::vector<float>>> generate_embeddings(std::vector<std::string> texts,
                                                                      std::optional<std::uint64_t> batch_size) {
  const std::uint64_t size = batch_size.value_or(100);
  return ::embedding::generate_embeddings_batch(texts, static_cast<std::size_t>(size));
}

}  // namespace commands
