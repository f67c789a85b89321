// A value or an error message. Shared by the runtime's document library and the database engines,
// which may not include each other: failures are values there, nothing throws across a thread.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velm_common {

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

}  // namespace velm_common
