#pragma once

#include <QString>

#include <stdexcept>

namespace nv {

// A failed file operation; what() is the text to show, in UTF-8.
class OsError : public std::runtime_error {
public:
    explicit OsError(const QString& text) : std::runtime_error(text.toStdString()) { }
    QString text() const { return QString::fromUtf8(what()); }
};

}  // namespace nv
