#pragma once
// The JSON forms of the system: the file form of workspace, profile and
// conflict files, and the one-line forms of pipe answers, revisions and view keys.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace nv {

// Keeps key order, and keeps 5 apart from 5.0 and true.
using Json = nlohmann::ordered_json;

// File form: two-space indent, one member or element a line, "," at line ends,
// ": " after keys, [] and {} for empty containers, non-ASCII kept, floats in
// shortest round-trip form with ".0" kept, no final line break.
std::string dump_file(const Json& value);

// One line with ", " between items and ": " after keys, non-ASCII kept.
std::string dump_line(const Json& value);

// As dump_line with the keys of every object sorted (configuration revisions).
std::string dump_line_sorted(const Json& value);

// As dump_line with non-ASCII written as \uXXXX (lower-case hex, surrogate pairs).
std::string dump_line_ascii(const Json& value);

struct JsonReadError {
    std::string message;
};

// Strict reading of a stored file or a request: a UTF-8 byte-order mark,
// invalid UTF-8, nesting deeper than max_depth or anything but one JSON value
// is an error. Never throws.
std::optional<Json> parse_strict(std::string_view bytes, JsonReadError* error = nullptr, int max_depth = 512);

}  // namespace nv
