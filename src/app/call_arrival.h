#pragma once
// What a command's arrival step answered for the call that runs on this
// thread. A task command may need something done the moment its call
// arrives, on the thread that reads requests, before the call waits for a
// worker (the preview compile takes its ticket so): the dispatcher runs
// that step, then hands its answer to the worker that runs the call, where
// the command takes it.

#include <any>

namespace app::call_arrival {

// The value set for the call running on this thread (an empty std::any when
// there is none), which is cleared.
std::any take();

// Sets the value for the calls this thread runs while the scope lives;
// whatever the call did not take is cleared at its end.
class Scope {
 public:
  explicit Scope(std::any value);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace app::call_arrival
