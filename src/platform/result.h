#pragma once
// Result<T>: a value or an error text. Errors are plain English sentences
// built from a fixed context, ": " and the cause; no error codes.

#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e.message)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_); }
  // Re-wraps the error for a caller with another value type.
  Error take_error() const { return Error{error()}; }

 private:
  std::variant<T, std::string> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : failed_(true), error_(std::move(e.message)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Error take_error() const { return Error{error_}; }

 private:
  bool failed_ = false;
  std::string error_;
};

}  // namespace platform

// Returns the error of a Result-valued expression from the enclosing function.
#define VORELLE_TRY(expr)                \
  do {                                   \
    auto vorelle_try_ = (expr);          \
    if (!vorelle_try_) return vorelle_try_.take_error(); \
  } while (0)
