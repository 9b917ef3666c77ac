#pragma once
// Hooks for tests only: the process-wide model state otherwise never resets.

#include <cstddef>

#include "platform/tokenizer.h"

namespace embedding::testing {

// Empties the model state and its token-vector cache.
void reset_model_state();
// Stores `tokenizer` as the loaded one, with an empty cache.
void install_tokenizer(platform::tokenizer::Tokenizer tokenizer);
// Whether a model state is stored.
bool has_model_state();
// Number of token vectors in the cache (0 without a state).
std::size_t cached_token_vectors();

}  // namespace embedding::testing
