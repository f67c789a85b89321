// A value or an error message: how every engine call and every worker reply reports failure.
// Nothing throws across the worker thread; errors are text meant for the status line.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace db {

struct Error {
    std::string message;
};

template <class T>
class Outcome {
  public:
    Outcome(T value) : v_(std::move(value)) {}
    Outcome(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const std::string& error() const { return std::get<1>(v_).message; }

  private:
    std::variant<T, Error> v_;
};

}  // namespace db
