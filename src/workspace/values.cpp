/*
 * Reads JSON values of uncertain type as text, whole numbers or finite doubles, with nullopt where
 * a number cannot be had. The two number readers branch on the JSON type and pass strings on to
 * text parsers, so 5 and "5" give the same result. json_member fetches the value to convert and
 * answers null for an absent key, which json_text then turns into empty text.
 */
#include "workspace/values.h"

#include "text_rules.h"

#include <charconv>
#include <cmath>
#include <string>

namespace nv {

namespace {

// Text of a decimal number without its "_" digit separators, or nullopt when
// a "_" stands anywhere but between two digits.
std::optional<std::string> without_separators(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '_') {
            out.push_back(text[i]);
            continue;
        }
        // The two end tests come first so that both neighbours exist when they are read. "1_000"
        // passes; in "1__0" the first "_" has another "_" beside it, so the text is refused.
        if (i == 0 || i + 1 == text.size() || !digit(text[i - 1]) || !digit(text[i + 1]))
            return std::nullopt;
    }
    return out;
}

std::optional<double> parse_number_text(const QString& raw)
{
    const QString text = strip(raw);
    if (text.isEmpty())
        return std::nullopt;
    // Whole numbers have their own parser; only text it refuses goes on to the floating-point one.
    if (const auto whole = parse_whole_number(text))
        return static_cast<double>(*whole);
    const auto cleaned = without_separators(text.toStdString());
    if (!cleaned || cleaned->empty())
        return std::nullopt;
    const char* first = cleaned->data();
    const char* last = first + cleaned->size();
    if (*first == '+')
        ++first;  // from_chars takes only "-"
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // "1.5x" stops at the x and is refused by the end test. from_chars also reads "inf" and "nan",
    // which the finite test turns away.
    if (error != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

const Json& json_member(const Json& object, std::string_view key)
{
    // Static, because the function returns a reference that must outlive the call. A found member
    // is a reference into `object` and lives no longer than it does.
    static const Json null_value;
    if (!object.is_object())
        return null_value;
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

QString json_text(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return from_utf8(value.get_ref<const std::string&>());
    return from_utf8(dump_line(value));
}

std::optional<std::int64_t> json_whole(const Json& value)
{
    if (value.is_boolean())
        return std::nullopt;
    if (value.is_number_integer())
        return whole_number(value);
    if (value.is_number_float())
        return truncate_number(value.get<double>());
    if (value.is_string())
        return parse_whole_number(from_utf8(value.get_ref<const std::string&>()));
    return std::nullopt;
}

std::optional<double> json_number(const Json& value)
{
    if (value.is_boolean())
        return std::nullopt;
    // Unsigned is tested first because is_number_integer is true for it as well; a value above the
    // int64 range would come out wrong if read as signed.
    if (value.is_number_unsigned())
        return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer())
        return static_cast<double>(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        return std::isfinite(number) ? std::optional(number) : std::nullopt;
    }
    if (value.is_string())
        return parse_number_text(from_utf8(value.get_ref<const std::string&>()));
    return std::nullopt;
}

}  // namespace nv
