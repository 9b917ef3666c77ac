/*
 * Keeps a per-thread stack of marked lock holds and, while recording is on, writes each new hold
 * behind the ones beneath it into one list shared by the threads. A Hold pushes when made and pops
 * when destroyed; the testing functions switch recording, hand the list over and pick out its bad
 * entries.
 */
#include "vector_db/lock_order.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace vector_db::lock_order {

namespace {

std::atomic<bool> g_recording{false};

struct Record {
  std::mutex lock;
  std::vector<std::string> entries;
};
Record& record() {
  // Never freed, so a thread that still marks holds during process exit finds the mutex alive.
  static Record* r = new Record();
  return *r;
}

thread_local std::vector<std::pair<Rank, Mode>> t_held;

const char* rank_name(Rank r) {
  switch (r) {
    case Rank::Registry: return "registry";
    case Rank::Selection: return "selection";
    case Rank::Deleted: return "deleted";
    case Rank::Chunks: return "chunks";
  }
  return "?";
}

std::string entry_text(Rank r, Mode m) {
  return std::string(rank_name(r)) + (m == Mode::Read ? ".read" : ".write");
}

}  // namespace

Hold::Hold(Rank rank, Mode mode) {
  if (!g_recording.load(std::memory_order_relaxed)) return;
  std::string entry;
  for (const auto& [r, m] : t_held) entry += entry_text(r, m) + ">";
  entry += entry_text(rank, mode);
  t_held.emplace_back(rank, mode);
  tracked_ = true;
  auto& rec = record();
  std::lock_guard lock(rec.lock);
  rec.entries.push_back(std::move(entry));
}

Hold::~Hold() {
  // A hold made while recording was off pushed nothing and must pop nothing. Popping the last
  // entry relies on holds ending in reverse order.
  if (tracked_ && !t_held.empty()) t_held.pop_back();
}

namespace testing {

void start_recording() {
  auto& rec = record();
  {
    std::lock_guard lock(rec.lock);
    rec.entries.clear();
  }
  g_recording.store(true);
}

std::vector<std::string> stop_recording() {
  g_recording.store(false);
  auto& rec = record();
  std::lock_guard lock(rec.lock);
  return std::exchange(rec.entries, {});
}

std::vector<std::string> violations(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    // "selection.read>registry.read" has the registry at 15, so it is reported; at 0 it was taken
    // first.
    auto pos = e.find("registry.");
    if (pos != std::string::npos && pos != 0) out.push_back(e);
    // A second registry hold behind the first.
    if (pos == 0 && e.find("registry.", 1) != std::string::npos) out.push_back(e);
  }
  return out;
}

}  // namespace testing

}  // namespace vector_db::lock_order
