#include "platform/alloc_fault.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace platform::alloc_fault {

namespace {

thread_local int t_depth = 0;
// Threads armed now: while none is, an allocation looks no further.
std::atomic<int> g_armed_threads{0};

// The named jobs to fail, from the setting and from tests. A fixed table:
// it is read while memory may be short, and by allocation-free code.
constexpr int kSlots = 8;
constexpr std::size_t kPointBytes = 32;

struct Slot {
  bool used = false;
  char point[kPointBytes] = {};
  std::size_t length = 0;
  std::uint64_t nth = 0;
  std::uint64_t passed = 0;
};

struct Table {
  std::mutex m;
  Slot slots[kSlots];
  std::atomic<int> in_use{0};
};

Table& table() {
  static Table* t = new Table();  // lives as long as the process
  return *t;
}

// Adds one slot under the table's lock; -1 when the table is full or the
// name does not fit.
int add_locked(Table& t, std::string_view point, std::uint64_t nth) {
  if (point.empty() || point.size() >= kPointBytes || nth == 0) return -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = t.slots[i];
    if (s.used) continue;
    std::memcpy(s.point, point.data(), point.size());
    s.length = point.size();
    s.nth = nth;
    s.passed = 0;
    s.used = true;
    t.in_use.fetch_add(1, std::memory_order_release);
    return i;
  }
  return -1;
}

// VORELLE_TEST_ALLOC_FAULT="POINT:N[,POINT:N]", parsed without allocating.
void read_setting() {
  const char* v = std::getenv("VORELLE_TEST_ALLOC_FAULT");
  if (v == nullptr || *v == '\0') return;
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.m);
  std::string_view rest(v);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t colon = entry.rfind(':');
    if (colon == std::string_view::npos) continue;
    std::uint64_t nth = 0;
    bool digits = colon + 1 < entry.size();
    for (char c : entry.substr(colon + 1)) {
      if (c < '0' || c > '9' || nth > (UINT64_MAX - 9) / 10) {
        digits = false;
        break;
      }
      nth = nth * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits) (void)add_locked(t, entry.substr(0, colon), nth);
  }
}

void arm() noexcept {
  if (t_depth++ == 0) g_armed_threads.fetch_add(1, std::memory_order_relaxed);
}

void disarm() noexcept {
  if (--t_depth == 0) g_armed_threads.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

Scoped::Scoped() noexcept { arm(); }
Scoped::~Scoped() { disarm(); }

bool armed() noexcept { return t_depth > 0; }

AtPoint::AtPoint(std::string_view point) noexcept {
  static std::once_flag once;
  std::call_once(once, read_setting);
  Table& t = table();
  if (t.in_use.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> lock(t.m);
  for (Slot& s : t.slots) {
    if (!s.used || std::string_view(s.point, s.length) != point) continue;
    if (++s.passed == s.nth) armed_ = true;
  }
  if (armed_) arm();
}

AtPoint::~AtPoint() {
  if (armed_) disarm();
}

namespace testing {

ScopedPoint::ScopedPoint(std::string_view point, std::uint64_t nth) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.m);
  slot_ = add_locked(t, point, nth);
}

ScopedPoint::~ScopedPoint() {
  if (slot_ < 0) return;
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.m);
  t.slots[slot_].used = false;
  t.in_use.fetch_sub(1, std::memory_order_release);
}

std::uint64_t ScopedPoint::passed() const {
  if (slot_ < 0) return 0;
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.m);
  return t.slots[slot_].passed;
}

}  // namespace testing

// clang links a sanitizer's runtime into the executable itself, where
// RTLD_NEXT cannot see its operator new: the one found would be the C++
// runtime's, whose memory the sanitizer's operator delete refuses. Such
// builds (the fuzz targets) keep the sanitizer's operator new, and the
// failure switch has no effect there.
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VORELLE_SANITIZER_OWNS_NEW 1
#endif
#endif

#ifndef VORELLE_SANITIZER_OWNS_NEW
namespace {

using NewFunction = void* (*)(std::size_t);

// The standard's allocation loop over malloc, for a program in which no
// other operator new can be found.
void* malloc_new(std::size_t n) {
  if (n == 0) n = 1;
  for (;;) {
    if (void* p = std::malloc(n)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// The operator new this one stands in front of: the C++ runtime's, or a
// sanitizer's, so that what it allocates is freed by the matching delete.
void* next_new(std::atomic<NewFunction>& slot, const char* symbol, std::size_t n) {
  NewFunction f = slot.load(std::memory_order_acquire);
  if (f == nullptr) {
    f = reinterpret_cast<NewFunction>(::dlsym(RTLD_NEXT, symbol));
    if (f == nullptr) f = malloc_new;
    slot.store(f, std::memory_order_release);
  }
  return f(n);
}

std::atomic<NewFunction> g_new{nullptr};
std::atomic<NewFunction> g_new_array{nullptr};

}  // namespace
#endif

}  // namespace platform::alloc_fault

#ifndef VORELLE_SANITIZER_OWNS_NEW
namespace fault = platform::alloc_fault;

void* operator new(std::size_t n) {
  if (fault::g_armed_threads.load(std::memory_order_relaxed) != 0 && fault::t_depth > 0) throw std::bad_alloc();
  return fault::next_new(fault::g_new, "_Znwm", n);
}

void* operator new[](std::size_t n) {
  if (fault::g_armed_threads.load(std::memory_order_relaxed) != 0 && fault::t_depth > 0) throw std::bad_alloc();
  return fault::next_new(fault::g_new_array, "_Znam", n);
}
#endif
