#pragma once
// The command dispatcher: matches a command name, decodes its arguments from
// the JSON object by key and type, runs the implementing function on the
// calling ("main") thread or as a task, and answers with compact JSON or an
// error text.
//
// Implementing functions are plain functions over decoded C++ types that
// return platform::Result<R>; their argument types give the decoding, and the
// catalogue's rows give the keys in order.

#include <any>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "shell/host.h"

namespace shell {

enum class Mode { Main, Task };

// One argument of a command: its key (empty for the application handle) and
// its type word ("text", "boolean", "u32", "u64", "i64", "f32", "json",
// "list of X", "map of X", "optional X", a record name, "handle", "channel").
struct ArgSpec {
  std::string_view key;
  std::string_view type;
  bool optional() const { return type.substr(0, 9) == "optional "; }
};

// The answer of one call: compact JSON on success, the error text otherwise.
struct Answer {
  bool ok = false;
  std::string body;
};

// What an implementation's arguments are decoded from.
struct CallInput {
  const platform::json::Value* args = nullptr;  // nullptr: the call carried raw bytes
  AppHandle app;
  std::function<Channel(std::string_view key)> channel;
};

struct CommandSpec;
using Invoker = Answer (*)(const CommandSpec&, const CallInput&);
using ArgWords = std::vector<std::string> (*)();
// What a task command does the moment its call arrives, on the thread that
// delivers calls, before the call waits for a worker; its answer reaches
// the call's run through app::call_arrival.
using ArrivalStep = std::any (*)();

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  Mode mode;
  Invoker invoke;       // nullptr while the implementing function is not built
  ArgWords arg_words;   // the type words of the implementing function's parameters
  ArrivalStep arrival;  // nullptr for most commands
};

// One call as a host delivers it.
struct Invocation {
  std::string name;
  std::optional<platform::json::Value> args;  // absent: a raw bytes payload
  AppHandle app;
  std::function<Channel(std::string_view key)> channel;
  std::function<void(Answer)> respond;  // called exactly once
};

// Every row of the catalogue, built or not, in registration order.
const std::vector<CommandSpec>& catalogue();

// The registered (built) command of that exact name, or nullptr. Allocates
// nothing for a name it rejects.
const CommandSpec* find_command(std::string_view name);

// "Command NAME not found".
std::string not_found_text(std::string_view name);

// The registered commands nearest to `name`, for a mistyped name: by edit
// distance (ASCII letters compared without case, a swap of two neighbours
// counting as one edit), those at the smallest distance, at most three, in
// byte order; none when even the nearest is more than 1 + a quarter of the
// name's length away.
std::vector<std::string_view> nearest_commands(std::string_view name);

// Handles one invocation: answers "no" (false) for an unknown name without
// running anything; otherwise runs the command in its mode and answers the
// call through `respond`, at once for main-thread commands and from a task
// of the task pool otherwise.
bool dispatch(Invocation inv);

// Runs one call of a known command in its mode (the second half of dispatch).
void run_call(const CommandSpec& cmd, Invocation inv);

// Decodes, runs and encodes one call on the current thread.
Answer execute(const CommandSpec& cmd, const CallInput& in);

// ------------------------------------------------------------------ binding

namespace detail {

template <class T>
struct TypeWord {
  static std::string get() { return std::string(T::kRecordName); }
};
// A type that is not a record (an enumeration) names itself through a free
// function found by argument-dependent lookup:
//   std::string_view command_type_word(T*)   (the pointer only selects the overload)
template <class T>
  requires requires(T* t) { std::string_view(command_type_word(t)); }
struct TypeWord<T> {
  static std::string get() { return std::string(command_type_word(static_cast<T*>(nullptr))); }
};
template <> struct TypeWord<std::string> { static std::string get() { return "text"; } };
template <> struct TypeWord<bool> { static std::string get() { return "boolean"; } };
template <> struct TypeWord<std::uint32_t> { static std::string get() { return "u32"; } };
template <> struct TypeWord<std::uint64_t> { static std::string get() { return "u64"; } };
template <> struct TypeWord<std::int64_t> { static std::string get() { return "i64"; } };
template <> struct TypeWord<float> { static std::string get() { return "f32"; } };
template <> struct TypeWord<platform::json::Value> { static std::string get() { return "json"; } };
template <> struct TypeWord<AppHandle> { static std::string get() { return "handle"; } };
template <> struct TypeWord<Channel> { static std::string get() { return "channel"; } };
template <class T>
struct TypeWord<std::vector<T>> {
  static std::string get() { return "list of " + TypeWord<T>::get(); }
};
template <class T>
struct TypeWord<std::map<std::string, T>> {
  static std::string get() { return "map of " + TypeWord<T>::get(); }
};
template <class T>
struct TypeWord<std::optional<T>> {
  static std::string get() { return "optional " + TypeWord<T>::get(); }
};

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<platform::Result<R> (*)(A...)> {
  using Result = R;
  using Args = std::tuple<std::decay_t<A>...>;
  static constexpr std::size_t arity = sizeof...(A);
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);
std::string missing_key(std::string_view key, std::string_view command);
std::string bytes_payload(std::string_view key, std::string_view command);
std::string internal_failure(std::string_view command, std::string_view what);

template <class T>
bool decode_arg(std::optional<T>& slot, const ArgSpec& arg, const CallInput& in,
                std::string_view command, std::string& error) {
  if constexpr (std::is_same_v<T, AppHandle>) {
    slot = in.app;
    return true;
  } else {
    if (in.args == nullptr) {
      error = invalid_args(arg.key, command, bytes_payload(arg.key, command));
      return false;
    }
    const platform::json::Value* v = in.args->is_object() ? in.args->find(arg.key) : nullptr;
    if constexpr (std::is_same_v<T, Channel>) {
      if (v == nullptr) {
        error = invalid_args(arg.key, command, missing_key(arg.key, command));
        return false;
      }
      slot = in.channel ? in.channel(arg.key) : Channel();
      return true;
    } else {
      if constexpr (IsOptional<T>::value) {
        if (v == nullptr || v->is_null()) {
          slot.emplace();
          return true;
        }
      } else if (v == nullptr) {
        error = invalid_args(arg.key, command, missing_key(arg.key, command));
        return false;
      }
      auto r = platform::json::decode<T>(*v);
      if (!r) {
        error = invalid_args(arg.key, command, r.error());
        return false;
      }
      slot.emplace(std::move(r).value());
      return true;
    }
  }
}

template <auto Fn, std::size_t... I>
Answer invoke_impl(const CommandSpec& cmd, const CallInput& in, std::index_sequence<I...>) {
  using Traits = FnTraits<decltype(Fn)>;
  using Args = typename Traits::Args;
  if (cmd.args.size() != Traits::arity) {
    return {false, internal_failure(cmd.name, "argument table does not match the implementation")};
  }
  std::tuple<std::optional<std::tuple_element_t<I, Args>>...> values;
  std::string error;
  bool decoded = (decode_arg(std::get<I>(values), cmd.args[I], in, cmd.name, error) && ...);
  if (!decoded) return {false, std::move(error)};
  try {
    auto result = Fn(std::move(*std::get<I>(values))...);
    if (!result) return {false, result.error()};
    Answer a{true, {}};
    if constexpr (std::is_void_v<typename Traits::Result>) {
      a.body = "null";
    } else {
      platform::json::encode(a.body, result.value());
    }
    return a;
  } catch (const std::exception& e) {
    return {false, internal_failure(cmd.name, e.what())};
  } catch (...) {
    return {false, internal_failure(cmd.name, "unknown exception")};
  }
}

template <auto Fn>
Answer invoker(const CommandSpec& cmd, const CallInput& in) {
  return invoke_impl<Fn>(cmd, in, std::make_index_sequence<FnTraits<decltype(Fn)>::arity>{});
}

template <auto Fn, std::size_t... I>
std::vector<std::string> words_impl(std::index_sequence<I...>) {
  using Args = typename FnTraits<decltype(Fn)>::Args;
  return {TypeWord<std::tuple_element_t<I, Args>>::get()...};
}

template <auto Fn>
std::vector<std::string> arg_words() {
  return words_impl<Fn>(std::make_index_sequence<FnTraits<decltype(Fn)>::arity>{});
}

}  // namespace detail

// The binding columns of a catalogue row for an implementing function, and
// for one with an arrival step.
#define VORELLE_BIND(fn) &::shell::detail::invoker<&fn>, &::shell::detail::arg_words<&fn>, nullptr
#define VORELLE_BIND_ARRIVING(fn, arrival) \
  &::shell::detail::invoker<&fn>, &::shell::detail::arg_words<&fn>, &arrival
#define VORELLE_NOT_BUILT nullptr, nullptr, nullptr

}  // namespace shell
