// The program's one error model: a typed kind, decided where the failure
// happened (an OS error is turned into a kind at the back end's boundary),
// and a message that each level above adds its context to, outermost first:
//   "reading the version: writing to the printer: device gone".
#pragma once

#include <string>
#include <utility>

namespace tessivon {

enum class ErrorKind {
    kBusy,      // another program holds the device
    kDenied,    // the OS refuses this user access
    kGone,      // the device or file is no longer there
    kTimedOut,  // nothing came within the time the call allows
    kRefused,   // the peer or the input said no (wrong family, bad checksum, bad data)
    kFailed,    // any other failure
};

// A short lower-case name of the kind, for messages and logs.
const char* KindName(ErrorKind kind);

class Error {
public:
    Error(ErrorKind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {}

    ErrorKind Kind() const { return m_kind; }
    const std::string& Message() const { return m_message; }

    // Puts what the caller was doing in front of the message.
    Error& AddContext(const std::string& context) {
        m_message = context + ": " + m_message;
        return *this;
    }

private:
    ErrorKind m_kind;
    std::string m_message;
};

// Success, or the error that prevented it.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error)
        : m_error(std::move(error)), m_failed(true) {}  // NOLINT: implicit by design

    bool Ok() const { return !m_failed; }
    explicit operator bool() const { return Ok(); }
    // Only meaningful when !Ok().
    const Error& GetError() const { return m_error; }
    Status& AddContext(const std::string& context) {
        if (m_failed) m_error.AddContext(context);
        return *this;
    }
    bool Is(ErrorKind kind) const { return m_failed && m_error.Kind() == kind; }

private:
    Error m_error{ErrorKind::kFailed, std::string()};
    bool m_failed = false;
};

inline const char* KindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::kBusy:
            return "busy";
        case ErrorKind::kDenied:
            return "permission denied";
        case ErrorKind::kGone:
            return "gone";
        case ErrorKind::kTimedOut:
            return "timed out";
        case ErrorKind::kRefused:
            return "refused";
        case ErrorKind::kFailed:
            break;
    }
    return "failed";
}

}  // namespace tessivon
