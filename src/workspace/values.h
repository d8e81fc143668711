#pragma once
// Reading loosely typed values that forms, agents and stored documents hand
// to the workspace: text, whole numbers and numbers out of JSON.

#include "json_form.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace nv {

// The member `key` of an object; null when absent or when `object` is no object.
const Json& json_member(const Json& object, std::string_view key);

// A value as text: text as it is, null as empty text, anything else in its
// JSON form (true, 5, 1.5, [1, 2]).
QString json_text(const Json& value);

// A whole number from a number (a fraction is cut toward zero) or from text
// that spells one; nullopt for booleans, other values, text that does not
// spell a whole number, and numbers out of range.
std::optional<std::int64_t> json_whole(const Json& value);

// A finite number from a number or from text that spells one ("1.5", " 2 ",
// "1_000"); nullopt for booleans, other values and anything unreadable.
std::optional<double> json_number(const Json& value);

}  // namespace nv
