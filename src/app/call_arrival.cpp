/*
 * Keeps one value per thread, set by Scope and handed out once by take().
 */
#include "app/call_arrival.h"

#include <utility>

namespace app::call_arrival {

namespace {
std::any& slot() {
  thread_local std::any value;
  return value;
}
}  // namespace

std::any take() {
  std::any out = std::move(slot());
  // Moving from a std::any need not empty it.
  slot().reset();
  return out;
}

Scope::Scope(std::any value) { slot() = std::move(value); }
Scope::~Scope() { slot().reset(); }

}  // namespace app::call_arrival
