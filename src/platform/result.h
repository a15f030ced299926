#pragma once
// Outcome of one call into an outside facility. Every port operation that can
// fail reports its own failure, so callers can follow their failure rules step
// by step. The code is the facility's own (a Windows-style error or HRESULT).

#include <cstdint>
#include <optional>
#include <utility>

namespace tervalon {

struct Failure {
    std::int32_t code = -1;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Result(Failure f) : code_(f.code) {}           // NOLINT(google-explicit-constructor)

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const T* operator->() const { return &*value_; }
    const T& operator*() const { return *value_; }
    std::int32_t code() const { return ok() ? 0 : code_; }

private:
    std::optional<T> value_;
    std::int32_t code_ = 0;
};

// A call that gives nothing back but may fail.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Failure f) : code_(f.code == 0 ? -1 : f.code) {}  // NOLINT(google-explicit-constructor)
    static Status success() { return {}; }
    bool ok() const { return code_ == 0; }
    explicit operator bool() const { return ok(); }
    std::int32_t code() const { return code_; }

private:
    std::int32_t code_ = 0;
};

}  // namespace tervalon
