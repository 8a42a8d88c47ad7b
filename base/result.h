// Failures are values: a Result holds either a value or an error text.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace shell {

struct Error {
  std::string text;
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
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e.text)) {}  // NOLINT(implicit)

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return *err_; }

 private:
  std::optional<std::string> err_;
};

using Status = Result<void>;

inline Error err(std::string text) {
  return Error{std::move(text)};
}

// The error of a failed result, to pass up as a result of another kind:
//   if (!r) return shell::error_of(r);
template <class T>
Error error_of(const Result<T>& r) {
  return Error{r.error()};
}

// Prefixes an error text: "write tmp: " + reason.
template <class T>
Result<T> with_prefix(Result<T> r, const std::string& prefix) {
  if (r.ok()) return r;
  return Error{prefix + r.error()};
}

}  // namespace shell
