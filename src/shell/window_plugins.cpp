/*
 * Binds operation names to C++ functions in one static table, each with its parameters and mode
 * and some with a scope. The listener list and the restart arguments each sit behind a mutex, and
 * the clean-up hook is an atomic pointer. Both ways of ending the process run that hook first and
 * then flush, since neither runs destructors. set_restart_arguments and set_cleanup_before_exit
 * must have been called by then to have an effect.
 */
#include "shell/window_plugins.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "platform/desktop.h"
#include "platform/fs.h"
#include "shell/context.h"
#include "shell/window_grants.h"
#include "shell/window_paths.h"
#include "shell/window_resources.h"
#include "shell/window_update.h"

namespace shell::window {

using platform::err;
using platform::Result;

namespace {

Result<std::string> app_name() { return context::app_context().product_name; }
Result<std::string> app_version() { return context::app_context().version; }
Result<std::string> app_identifier() { return context::app_context().identifier; }

// A build from source is no installer's package.
Result<std::optional<std::string>> app_bundle_type() { return std::optional<std::string>(); }

// Application-level listeners, by event name; this desktop sends none of
// the platform events they stand for (a phone's back button and the like),
// so they are kept until removed and never called.
struct Listener {
  std::string event;
  std::uint32_t id;
  Channel handler;
};

// Allocated and not freed, so a thread still running at the process's end cannot meet a destroyed
// mutex; the list and the restart state are held the same way.
std::mutex& listeners_lock() {
  static std::mutex* m = new std::mutex();
  return *m;
}

std::vector<Listener>& listeners() {
  static auto* l = new std::vector<Listener>();
  return *l;
}

// One counter, starting at 1, serves all events. It changes under the lock, which is released only
// after the return value is taken, so two callers cannot get the same id.
Result<std::uint32_t> register_listener(std::string event, Channel handler) {
  static std::uint32_t next = 1;
  std::lock_guard<std::mutex> lock(listeners_lock());
  listeners().push_back(Listener{std::move(event), next, std::move(handler)});
  return next++;
}

Result<void> remove_listener(std::string event, std::uint32_t channel_id) {
  std::lock_guard<std::mutex> lock(listeners_lock());
  auto& all = listeners();
  for (auto it = all.begin(); it != all.end(); ++it) {
    // Both must match: an id given with another event's name removes nothing and ends in the
    // error.
    if (it->event == event && it->id == channel_id) {
      all.erase(it);
      return {};
    }
  }
  return err("no listener " + std::to_string(channel_id) + " of the event `" + event + "`");
}

// The URL and the path were checked against the opener's scopes before the
// call ran.
Result<void> open_url(std::string url) {
  if (auto ok = platform::desktop::open_url(url); !ok) return err("Failed to open the URL: " + ok.error());
  return {};
}

Result<void> open_path(std::string path) {
  if (auto ok = platform::desktop::open_folder(path); !ok) return err("Failed to open the path: " + ok.error());
  return {};
}

// Shows the folder that holds the item.
Result<void> reveal_item_in_dir(std::string path) {
  const std::filesystem::path item(path);
  if (!item.is_absolute()) return err("Failed to reveal the item: the path is not absolute");
  auto meta = platform::fs::metadata(item);
  if (!meta) return err("Failed to reveal the item: " + meta.error());
  // For `/a/b.txt` the folder opened is `/a`. An item whose metadata cannot be read has already
  // ended the call.
  if (auto ok = platform::desktop::open_folder(item.parent_path()); !ok)
    return err("Failed to reveal the item: " + ok.error());
  return {};
}

std::mutex& restart_lock() {
  static std::mutex* m = new std::mutex();
  return *m;
}

std::vector<std::string>& restart_argv() {
  static auto* argv = new std::vector<std::string>();
  return *argv;
}

std::atomic<void (*)()> cleanup_before_exit{nullptr};

void clean_up() {
  // Loaded once, so the pointer tested is the pointer called, even if another thread stores a new
  // one in between.
  if (auto f = cleanup_before_exit.load()) f();
}

// Ends the process at once, as the other ways in do: detached workers may
// still run, so no static destructors.
Result<void> exit_process(std::optional<std::int64_t> code) {
  clean_up();
  // _Exit need not write out buffered output, so the C and C++ streams are flushed here; text
  // still in them could be lost.
  std::fflush(nullptr);
  std::cout.flush();
  std::cerr.flush();
  // No code means 0. On POSIX systems the parent sees only the low 8 bits, so -1 arrives as 255.
  std::_Exit(static_cast<int>(code.value_or(0)));
}

// Runs the program again with its arguments, in place of this process.
Result<void> restart_process() {
  // Looked up before the hook runs, so on this error the process goes on with nothing cleaned up.
  auto exe = context::executable_path();
  if (!exe) return err("Failed to restart: the program's own path is unknown");
  std::vector<std::string> args;
  {
    // Copied under the lock, which is let go before the steps below; the pointers for execv then
    // lead into this private copy.
    std::lock_guard<std::mutex> lock(restart_lock());
    args = restart_argv();
  }
  // Without recorded arguments the new program still gets an argv[0], the executable's path.
  if (args.empty()) args.push_back(exe->string());
  std::vector<char*> argv;
  // The pointers lead into args, which must not change from here until execv has read them. The
  // null pointer added below marks the list's end.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  clean_up();
  // execv replaces the process image together with its stdio buffers, so they are written out
  // first.
  std::fflush(nullptr);
  ::execv(exe->c_str(), argv.data());
  // Reached only when execv fails, since a successful call does not return.
  return err("Failed to restart: " + platform::fs::os_error_text(errno));
}

}  // namespace

void set_cleanup_before_exit(void (*cleanup)()) { cleanup_before_exit.store(cleanup); }

// Replaces the whole list. Its first item becomes argv[0] of the new process, so the program's
// name belongs in it.
void set_restart_arguments(std::vector<std::string> argv) {
  std::lock_guard<std::mutex> lock(restart_lock());
  restart_argv() = std::move(argv);
}

const std::vector<Operation>& core_operations() {
  using S = Scope;
  // Built on the first call and not freed, so the returned reference stays valid. The rows list
  // parameters in the order of the C++ function, so a changed signature needs its row changed too.
  // The updater rows use Mode::Task, the rest Mode::Main.
  static const std::vector<Operation>* table = new std::vector<Operation>{
      {{"plugin:app|name", {}, Mode::Main, VORELLE_BIND(app_name)}},
      {{"plugin:app|version", {}, Mode::Main, VORELLE_BIND(app_version)}},
      {{"plugin:app|identifier", {}, Mode::Main, VORELLE_BIND(app_identifier)}},
      {{"plugin:app|bundle_type", {}, Mode::Main, VORELLE_BIND(app_bundle_type)}},
      {{"plugin:app|register_listener", {{"event", "text"}, {"handler", "channel"}}, Mode::Main,
        VORELLE_BIND(register_listener)},
       S::None, true},
      {{"plugin:app|remove_listener", {{"event", "text"}, {"channelId", "u32"}}, Mode::Main,
        VORELLE_BIND(remove_listener)}},
      {{"plugin:path|resolve_directory", {{"directory", "u32"}, {"path", "optional text"}}, Mode::Main,
        VORELLE_BIND(paths::resolve_directory)}},
      {{"plugin:path|resolve", {{"paths", "list of text"}}, Mode::Main, VORELLE_BIND(paths::resolve)}},
      {{"plugin:path|normalize", {{"path", "text"}}, Mode::Main, VORELLE_BIND(paths::normalize)}},
      {{"plugin:path|join", {{"paths", "list of text"}}, Mode::Main, VORELLE_BIND(paths::join)}},
      {{"plugin:path|dirname", {{"path", "text"}}, Mode::Main, VORELLE_BIND(paths::dirname)}},
      {{"plugin:path|extname", {{"path", "text"}}, Mode::Main, VORELLE_BIND(paths::extname)}},
      {{"plugin:path|basename", {{"path", "text"}, {"ext", "optional text"}}, Mode::Main,
        VORELLE_BIND(paths::basename)}},
      {{"plugin:path|is_absolute", {{"path", "text"}}, Mode::Main, VORELLE_BIND(paths::is_absolute)}},
      {{"plugin:image|new", {{"rgba", "json"}, {"width", "u32"}, {"height", "u32"}}, Mode::Main,
        VORELLE_BIND(image_new)}},
      {{"plugin:image|from_bytes", {{"bytes", "json"}}, Mode::Main, VORELLE_BIND(image_from_bytes)}},
      {{"plugin:image|from_path", {{"path", "text"}}, Mode::Main, VORELLE_BIND(image_from_path)}, S::Path},
      {{"plugin:image|rgba", {{"rid", "u32"}}, Mode::Main, VORELLE_BIND(image_rgba)}},
      {{"plugin:image|size", {{"rid", "u32"}}, Mode::Main, VORELLE_BIND(image_size)}},
      {{"plugin:resources|close", {{"rid", "u32"}}, Mode::Main, VORELLE_BIND(close_resource)}},
      {{"plugin:opener|open_url", {{"url", "text"}}, Mode::Main, VORELLE_BIND(open_url)}, S::Url},
      {{"plugin:opener|open_path", {{"path", "text"}}, Mode::Main, VORELLE_BIND(open_path)}, S::Path},
      {{"plugin:opener|reveal_item_in_dir", {{"path", "text"}}, Mode::Main, VORELLE_BIND(reveal_item_in_dir)}},
      {{"plugin:process|exit", {{"code", "optional i64"}}, Mode::Main, VORELLE_BIND(exit_process)}},
      {{"plugin:process|restart", {}, Mode::Main, VORELLE_BIND(restart_process)}},
      {{"plugin:updater|check", {}, Mode::Task, VORELLE_BIND(update::check)}},
      {{"plugin:updater|download", {{"onEvent", "channel"}}, Mode::Task, VORELLE_BIND(update::download)}},
      {{"plugin:updater|install", {}, Mode::Task, VORELLE_BIND(update::install)}},
      {{"plugin:updater|download_and_install", {{"onEvent", "channel"}}, Mode::Task,
        VORELLE_BIND(update::download_and_install)}},
  };
  return *table;
}

}  // namespace shell::window
