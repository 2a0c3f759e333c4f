// Errors are values: a call that can fail returns Status or Result<T>.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace common {

class Status {
 public:
  Status() = default;
  static Status Error(std::string text) { return Status(std::move(text)); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  explicit Status(std::string text) : failed_(true), error_(std::move(text)) {}
  bool failed_ = false;
  std::string error_;
};

template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Status failed) : error_(failed.error()) {}  // NOLINT(google-explicit-constructor)
  static Result Error(std::string text) { return Result(Status::Error(std::move(text))); }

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
