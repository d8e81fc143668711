#pragma once
#include <QString>

#include <stdexcept>

namespace nv {

// A failed conversion of send input. `code` is one of "encode", "hex",
// "empty" or "escape"; what() is the code itself.
class CodecError : public std::invalid_argument {
public:
    explicit CodecError(const QString& code)
        : std::invalid_argument(code.toStdString()), code(code) {}
    QString code;
};

}  // namespace nv
