// Errors are values: a call that can fail returns Status or Result<T>.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace common {

// The text of a failure; becomes a failed Status or a failed Result of any
// type. The only way to a failed Result: an ok Status cannot become one.
class [[nodiscard]] Failure {
 public:
  explicit Failure(std::string text) : text_(std::move(text)) {}
  const std::string& text() const& { return text_; }
  std::string&& text() && { return std::move(text_); }

 private:
  std::string text_;
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Failure failure) : failed_(true), error_(std::move(failure).text()) {}  // NOLINT(google-explicit-constructor)
  static Failure Error(std::string text) { return Failure(std::move(text)); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  bool failed_ = false;
  std::string error_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}                   // NOLINT(google-explicit-constructor)
  Result(Failure failure) : error_(std::move(failure).text()) {}  // NOLINT(google-explicit-constructor)
  static Result Error(std::string text) { return Result(Failure(std::move(text))); }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

}  // namespace common
