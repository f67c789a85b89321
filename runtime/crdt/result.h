// A value or an error message: how the document library, and the action library built on it,
// report failure. Nothing here throws.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velm_crdt {

struct Error {
    std::string message;
};

// The value of a Result that carries nothing but success.
struct Done {};

template <class T>
class Result {
  public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const std::string& error() const { return std::get<1>(v_).message; }

  private:
    std::variant<T, Error> v_;
};

using Status = Result<Done>;

}  // namespace velm_crdt
