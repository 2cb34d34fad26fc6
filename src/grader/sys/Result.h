// Results as values for the grader's system calls: a value or the reason it
// could not be had, so that no caller can forget to look.
#ifndef SYMTAB_SYS_RESULT_H
#define SYMTAB_SYS_RESULT_H

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

namespace sys {

// Why a call failed: words for a person, and errno when a system call said
// so (0 when no system call did).
struct Error {
  std::string what;
  int code = 0;
};

inline Error fail(std::string what, int code = 0) {
  return Error{std::move(what), code};
}

// "WHAT: the words of errno", with errno as the code; reads errno now, so
// call it before anything else can change it.
inline Error failErrno(std::string what) {
  const int code = errno;
  return Error{std::move(what) + ": " + std::strerror(code), code};
}

// A T or the Error that kept it from being made. A caller that drops one
// is warned (an error under -Werror); one that means to drop it says so with
// a (void) cast and the reason beside it.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : held(std::move(value)) {}      // NOLINT: a value converts
  Expected(Error error) : held(std::move(error)) {}  // NOLINT: so does a fault

  explicit operator bool() const { return held.index() == 0; }
  T& value() { return std::get<0>(held); }
  const T& value() const { return std::get<0>(held); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(held); }

 private:
  std::variant<T, Error> held;
};

// Success, or the Error that kept it.
template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Error error) : failure(std::move(error)), failed(true) {}  // NOLINT

  explicit operator bool() const { return !failed; }
  const Error& error() const { return failure; }

 private:
  Error failure;
  bool failed = false;
};

using Status = Expected<void>;

}  // namespace sys

#endif  // SYMTAB_SYS_RESULT_H
