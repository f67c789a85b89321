// A value or an error message: how every call of the action library reports failure.
// Nothing here throws; decoders, payload builders and dispatch answer with an Outcome.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velm_actions {

struct Error {
    std::string message;
};

// The value of an Outcome that carries nothing but success.
struct Done {};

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

using Status = Outcome<Done>;

}  // namespace velm_actions
