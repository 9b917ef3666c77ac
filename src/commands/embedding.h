#pragma once
// Command `generate_embeddings`: texts to 384-number vectors for the front end.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace commands {

// Arguments `texts` and `batchSize` (absent: 100; 0 is refused). Sends no
// events and cannot be cancelled or paused.
platform::Result<std::vector<std::vector<float>>> generate_embeddings(std::vector<std::string> texts,
                                                                      std::optional<std::uint64_t> batch_size);

}  // namespace commands
