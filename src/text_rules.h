#pragma once
// The text and value rules that stored files and the agent wire depend on.
// Each is built here once; every other unit calls these.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace nv {

// White space as Unicode defines it (U+001C..U+001F, U+0085, U+00A0, U+2000..U+200A, ...).
bool is_space(char32_t c);
// The text without white space at both ends.
QString strip(QStringView text);
// Empty, or white space only.
bool is_blank(QStringView text);
// Unicode full case folding ("Straße" -> "strasse").
QString case_fold(QStringView text);
// Not a control, format, surrogate, private-use or unassigned character, nor a
// separator other than U+0020.
bool is_printable(char32_t c);
// Length in code points (a lone surrogate counts as one).
qsizetype code_point_length(QStringView text);

// The truth of a stored value: null, false, 0, 0.0, "", [] and {} are false.
bool truthy(const nlohmann::ordered_json& value);
// An integer that is not a boolean; numbers with a fraction are not whole numbers.
std::optional<std::int64_t> whole_number(const nlohmann::ordered_json& value);
// A number cut toward zero (5.9 -> 5), or nullopt when not finite or out of range.
std::optional<std::int64_t> truncate_number(double value);
// Text that spells a whole number: surrounding white space, an optional sign and
// "_" between digits ("  -1_000 "). Nullopt otherwise or when out of range.
std::optional<std::int64_t> parse_whole_number(QStringView text);

// Bytes as upper-case hex pairs separated by single spaces ("41 0D"); empty for none.
QString hex_pairs(const QByteArray& bytes);

// Conversions between Qt text and the UTF-8 strings of JSON and SQLite.
inline std::string utf8(QStringView text) { return text.toUtf8().toStdString(); }
inline QString from_utf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace nv
