// A value or the error that prevented it: the error model of error.h for
// calls that produce something. The error carries the same kind and context
// chain as a failed Status, so a caller adds its context and passes it on.
#pragma once

#include <optional>
#include <utility>

#include "common/error.h"

namespace tessivon {

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::move(value)) {}      // NOLINT: implicit by design
    Result(Error error) : m_error(std::move(error)) {}  // NOLINT: implicit by design

    bool Ok() const { return m_value.has_value(); }
    explicit operator bool() const { return Ok(); }

    // Only when Ok().
    const T& Value() const& { return *m_value; }
    T& Value() & { return *m_value; }
    T&& Value() && { return std::move(*m_value); }
    // The value, or `fallback` when there is none: for a caller to whom a
    // failure means the same as the fallback.
    T ValueOr(T fallback) const& { return m_value ? *m_value : std::move(fallback); }

    // Only meaningful when !Ok().
    const Error& GetError() const { return m_error; }
    Status ToStatus() const { return Ok() ? Status() : Status(m_error); }

    Result& AddContext(const std::string& context) {
        if (!Ok()) m_error.AddContext(context);
        return *this;
    }

private:
    std::optional<T> m_value;
    Error m_error{ErrorKind::kFailed, std::string()};
};

}  // namespace tessivon
