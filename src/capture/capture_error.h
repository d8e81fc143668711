#pragma once
// The failures of the capture layer. Their texts reach users and agents
// unchanged, so each carries a ready-to-show message.

#include "errors.h"

#include <QString>

#include <stdexcept>

namespace nv {

enum class CaptureErrorKind {
    value,   // bad input or a file that is not a capture file as expected
    os,      // the file system refused
    sqlite,  // the database refused; the text is SQLite's own
    lookup,  // a character set the decoder does not know
};

// `code` is the errno of an operating-system error or the extended result
// code of an SQLite error, 0 otherwise.
class CaptureError : public RuntimeError {
public:
    CaptureError(CaptureErrorKind kind, const QString& text, int code = 0)
        : RuntimeError(text), kind(kind), code(code)
    {
    }
    CaptureErrorKind kind;
    int code;
};

inline CaptureError value_error(const QString& text) { return CaptureError(CaptureErrorKind::value, text); }

// The system's text for errno `code`, with the path it concerns.
CaptureError os_error(int code, const QString& path = {});

// Raised when a caller's cancel flag is set.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("cancelled") {}
};

}  // namespace nv
