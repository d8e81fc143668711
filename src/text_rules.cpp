/*
 * Holds the rules for white space, case, printable characters and numbers. is_space is the base of
 * strip and is_blank, and parse_whole_number strips its text first; the loops that can meet
 * surrogate pairs step with front_width and read with code_at. Folding, character categories and
 * digit values come from ICU. The number functions return nullopt for a value that does not fit 64
 * signed bits, rather than clamping it.
 */
#include "text_rules.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>


#include <cmath>
#include <limits>

namespace nv {

bool is_space(char32_t c)
{
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    // The range stops short of U+200B, the zero-width space, which therefore counts as text.
    default: return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Steps over one code point at the front or back of a view, keeping
// surrogate pairs whole.
qsizetype front_width(QStringView text, qsizetype i)
{
    // `i` must lie inside the text. An unpaired surrogate has width 1, so a walk always moves
    // forward and never steps past the end.
    return (i + 1 < text.size() && text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) ? 2 : 1;
}

// An unpaired surrogate comes back as its own unit value, which is_space does not accept.
char32_t code_at(QStringView text, qsizetype i)
{
    return front_width(text, i) == 2 ? QChar::surrogateToUcs4(text[i], text[i + 1]) : text[i].unicode();
}

}  // namespace

QString strip(QStringView text)
{
    qsizetype begin = 0;
    while (begin < text.size() && is_space(code_at(text, begin)))
        begin += front_width(text, begin);
    qsizetype end = text.size();
    // White space is in the Basic Multilingual Plane, so the back can be read unit by unit.
    while (end > begin && !text[end - 1].isSurrogate() && is_space(text[end - 1].unicode()))
        --end;
    // For text that is all white space `begin` has reached the end, so this yields an empty
    // string.
    return text.sliced(begin, end - begin).toString();
}

// Empty text never enters the loop and so counts as blank.
bool is_blank(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); i += front_width(text, i)) {
        if (!is_space(code_at(text, i)))
            return false;
    }
    return true;
}

QString case_fold(QStringView text)
{
    if (text.isEmpty())
        return {};
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    const auto length = static_cast<int32_t>(text.size());
    // Full folding can lengthen text, to at most three units for one, so the buffer holds the
    // worst case.
    QString folded(text.size() * 3 + 4, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = u_strFoldCase(reinterpret_cast<UChar*>(folded.data()),
                                          static_cast<int32_t>(folded.size()), source, length,
                                          U_FOLD_CASE_DEFAULT, &status);
    // When folding fails the text comes back unfolded, so callers get a usable key but not a
    // case-blind one.
    if (U_FAILURE(status))
        return text.toString();
    // The buffer was not initialised, so everything past the written units must be cut off.
    folded.truncate(written);
    return folded;
}

bool is_printable(char32_t c)
{
    // Tested first because U+0020 is itself a space separator, a category refused below.
    if (c == U' ')
        return true;
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return false;
    default: return true;
    }
}

// A letter followed by an emoji stored as a surrogate pair is three units but counts 2.
qsizetype code_point_length(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); i += front_width(text, i))
        ++count;
    return count;
}

bool truthy(const nlohmann::ordered_json& value)
{
    using T = nlohmann::ordered_json::value_t;
    switch (value.type()) {
    case T::null: return false;
    case T::boolean: return value.get<bool>();
    case T::number_integer: return value.get<std::int64_t>() != 0;
    case T::number_unsigned: return value.get<std::uint64_t>() != 0;
    case T::number_float: return value.get<double>() != 0.0;
    // Only emptiness matters, not the content: "0" and "false" are true.
    case T::string: return !value.get_ref<const std::string&>().empty();
    case T::array:
    case T::object: return !value.empty();
    default: return true;
    }
}

std::optional<std::int64_t> whole_number(const nlohmann::ordered_json& value)
{
    // The library's is_number_integer() also holds for unsigned values, so those are excluded here
    // and range-checked below.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // Compared while still unsigned; 9223372036854775808 is one too many and gives nullopt.
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(n);
    }
    return std::nullopt;
}

std::optional<std::int64_t> truncate_number(double value)
{
    // 2^63 is exact as a double; anything at or past it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(value))
        return std::nullopt;
    const double cut = std::trunc(value);
    // The two bounds differ because -2^63 fits and 2^63 does not. The test has to precede the
    // cast, which is undefined for a value out of range.
    if (cut >= limit || cut < -limit)
        return std::nullopt;
    return static_cast<std::int64_t>(cut);
}

// Reads digits left to right into a negative total: "-1_000" goes through -1, -10, -100 to -1000,
// and the sign is settled at the end.
std::optional<std::int64_t> parse_whole_number(QStringView text)
{
    const QString body = strip(text);
    qsizetype i = 0;
    bool negative = false;
    if (i < body.size() && (body[i] == u'+' || body[i] == u'-')) {
        negative = body[i] == u'-';
        ++i;
    }
    // Empty text or a sign on its own.
    if (i >= body.size())
        return std::nullopt;
    // Accumulate as a negative number so that the most negative value fits.
    std::int64_t value = 0;
    bool last_was_digit = false;
    for (; i < body.size(); ++i) {
        const char32_t c = code_at(body, i);
        if (c == U'_') {
            // An underscore needs a digit right before it, which refuses "_1" and "1__0"; the
            // check after the loop refuses "1_".
            if (!last_was_digit)
                return std::nullopt;
            last_was_digit = false;
            continue;
        }
        // Decimal digits of any script are accepted, Arabic-Indic ones included, and may be mixed.
        const int digit = u_charDigitValue(static_cast<UChar32>(c));
        if (digit < 0 || u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER)
            return std::nullopt;
        // The loop adds one itself, so only the second half of a surrogate pair is skipped here.
        i += front_width(body, i) - 1;
        // Tests for overflow before it can happen. With a total of -922337203685477580, the digit
        // 8 just reaches the lowest value and passes, while 9 gives a bound of -922337203685477579
        // and is refused.
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
        last_was_digit = true;
    }
    if (!last_was_digit)
        return std::nullopt;
    if (!negative) {
        // The lowest value has no positive counterpart, so 9223372036854775808 is valid only with
        // a minus sign.
        if (value == std::numeric_limits<std::int64_t>::min())
            return std::nullopt;
        value = -value;
    }
    return value;
}

QString hex_pairs(const QByteArray& bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    if (bytes.isEmpty())
        return {};
    // Two digits for each byte and a space between neighbours: 2 bytes take 5 units. The empty
    // case must have returned before, as its size would be -1.
    QString out(bytes.size() * 3 - 1, Qt::Uninitialized);
    QChar* p = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Made unsigned because a plain char may be negative, which would index before the table.
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (i > 0)
            *p++ = u' ';
        *p++ = QLatin1Char(digits[b >> 4]);
        *p++ = QLatin1Char(digits[b & 0x0F]);
    }
    return out;
}

}  // namespace nv
