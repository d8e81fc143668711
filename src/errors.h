#pragma once
// The one shape of our failures: every error a layer raises for people or
// agents to read carries its ready-to-show text, `text()`, and is also a
// standard exception whose what() is that text in UTF-8.
//
// Each boundary maps them in one place:
// - Pipe answers: a command answers its expected failures itself, the text
//   as "message". What escapes a command is answered by the pipe service: a
//   std::invalid_argument (ValueError among them) or a JSON type error as
//   "bad_request", anything else as "internal_error", with what() as
//   "message".
// - MCP results: a tool answers the instance's answer as it came; an
//   exception out of a tool is a tool error whose text ends with what().
// - The window: a failure of an operation the user started shows text() in
//   the fault banner; a failure inside a dialog shows it in the dialog.
//
// Layers add their own kinds (OsError, SerialError, CaptureError, WireError,
// ConnectionError); code that only shows a failure catches `const Error&`.

#include <QString>

#include <stdexcept>
#include <utility>

namespace nv {

class Error {
public:
    virtual ~Error() = default;
    const QString& text() const { return _text; }

protected:
    explicit Error(QString text) : _text(std::move(text)) {}
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;

private:
    QString _text;
};

// A failure of something the program met (a file, a port, a database, a peer).
class RuntimeError : public std::runtime_error, public Error {
public:
    explicit RuntimeError(const QString& text) : std::runtime_error(text.toStdString()), Error(text) {}
};

// A request the caller should not have made as it did.
class ValueError : public std::invalid_argument, public Error {
public:
    explicit ValueError(const QString& text) : std::invalid_argument(text.toStdString()), Error(text) {}
};

// The text to show of any exception: an Error's own, else what() read as UTF-8.
inline QString shown_text(const std::exception& error)
{
    if (const auto* ours = dynamic_cast<const Error*>(&error))
        return ours->text();
    return QString::fromUtf8(error.what());
}

}  // namespace nv
