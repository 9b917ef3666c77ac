#pragma once
// Search commands over the paper libraries.

#include "platform/result.h"

namespace commands::search {

// Empties the legacy "default" library (its chunk map and every table of its
// database) while holding the handle's write lock; writes
// "Vector database cleared" to standard error.
platform::Result<void> clear_vector_db();

}  // namespace commands::search
