// Failures are values: a Result holds either a value or an error. An error is its text (what
// is shown and logged) and its kind (what a caller may tell apart without reading the text).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace shell {

// The failures some caller handles differently from the rest; anything else is General.
enum class ErrorKind {
  General,
  // The event loop no longer runs, or ended before it answered (kLoopStopped).
  LoopStopped,
  // read_file refused an entry that is not a regular file (kNotRegularFile).
  NotRegularFile,
  // read_file refused a file over its size cap (kFileTooLarge).
  FileTooLarge,
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::General;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT(implicit)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // Of a failed result only.
  const std::string& error() const { return failure().text; }
  ErrorKind error_kind() const { return failure().kind; }
  const Error& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e)) {}  // NOLINT(implicit)

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Of a failed result only.
  const std::string& error() const { return failure().text; }
  ErrorKind error_kind() const { return failure().kind; }
  const Error& failure() const { return *err_; }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;

inline Error err(std::string text) {
  return Error{std::move(text)};
}

inline Error err(ErrorKind kind, std::string text) {
  return Error{std::move(text), kind};
}

// The error of a failed result, text and kind, to pass up as a result of another kind:
//   if (!r) return shell::error_of(r);
template <class T>
Error error_of(const Result<T>& r) {
  return r.failure();
}

// Prefixes an error text: "write tmp: " + reason. The kind stays.
template <class T>
Result<T> with_prefix(Result<T> r, const std::string& prefix) {
  if (r.ok()) return r;
  return Error{prefix + r.error(), r.error_kind()};
}

}  // namespace shell
