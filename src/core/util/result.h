#pragma once
// The one error type of the core: a value or a user-facing error text, with
// the kind of error for the few callers that decide by it (never by the
// text). No exception crosses a command boundary; fallible functions return
// Result.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace trellick {

// What a caller may tell apart. Most errors are only shown and stay kOther.
enum class ErrorKind {
  kOther,
  // Something other than a regular file stands where a file belongs (a FIFO,
  // a socket, a device): nothing is read from it or written over it.
  kNotRegularFile,
  // A file holds text that is not what it should hold (recovery may help).
  kDamaged,
  // A file was written by a newer version of the program.
  kNewerVersion,
  // The storage lock could not be taken.
  kStorageLock,
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kOther;
};

inline Error make_error(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return Error{std::move(message), kind};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(data_).message; }
  ErrorKind error_kind() const { return std::get<1>(data_).kind; }
  Error take_error() && { return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_->message; }
  ErrorKind error_kind() const { return error_->kind; }
  Error take_error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status ok_status() {
  return Status{};
}

}  // namespace trellick
