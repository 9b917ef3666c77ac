#pragma once
// The order in which the library store takes its locks: the registry of
// libraries comes before the selection, the deleted set and a handle's chunk
// map, and nobody takes the registry while holding one of those (or the registry itself, which could wait forever on
// a writer queued behind the first hold).
//
// Each hold of those locks is marked with a `Hold` so that tests can watch
// the order on every thread. Marking costs one relaxed load while nobody
// records.

#include <cstdint>
#include <string>
#include <vector>

namespace vector_db::lock_order {

enum class Rank : std::uint8_t { Registry, Selection, Deleted, Chunks };
enum class Mode : std::uint8_t { Read, Write };

// Marks one lock hold of the current thread for as long as it lives. Put it
// right after the lock is taken, in the same scope.
class Hold {
 public:
  Hold(Rank rank, Mode mode);
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  bool tracked_ = false;
};

namespace testing {
// Clears the record and starts recording every marked hold of every thread.
void start_recording();
// Stops recording and answers one entry per hold, in the order they were
// taken: the locks the thread already held and the new one, joined by ">",
// each as "{lock}.{read|write}" (for example "registry.write>deleted.write").
std::vector<std::string> stop_recording();
// Entries in which the registry was taken while another lock was held.
std::vector<std::string> violations(const std::vector<std::string>& record);
}  // namespace testing

}  // namespace vector_db::lock_order
