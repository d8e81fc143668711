/*
 * Turns Json values into text and reads text back under stricter rules than the parser's own. The
 * one-line forms share a recursive writer that adds the spacing and key order itself and leaves
 * the escaping of keys and scalars to the library, while the file form uses the library's indented
 * output. Reading runs cheap checks over the raw bytes first, and the parser sees only input that
 * passed them.
 */
#include "json_form.h"

#include <QtGlobal>

#include <algorithm>
#include <vector>

namespace nv {

namespace {

// Invalid UTF-8 in a string is written as U+FFFD; the library's default handler would throw from
// dump instead.
constexpr auto replace_invalid = Json::error_handler_t::replace;

std::string scalar(const Json& value, bool ascii) { return value.dump(-1, ' ', ascii, replace_invalid); }

// Appends to one shared buffer through the whole recursion. With sorted set, {"b":[1,2],"a":{}}
// becomes {"a": {}, "b": [1, 2]}, since nested objects are sorted too.
void write_line(const Json& value, bool ascii, bool sorted, std::string& out)
{
    if (value.is_object()) {
        // Pointers into the object's own keys, so sorting moves no strings; they hold because
        // value is not changed here.
        std::vector<const std::string*> keys;
        keys.reserve(value.size());
        for (const auto& item : value.items())
            keys.push_back(&item.key());
        // Compares bytes, not letters by locale: "Z" comes before "a".
        if (sorted)
            std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a < *b; });
        out += '{';
        bool first = true;
        for (const std::string* key : keys) {
            if (!first)
                out += ", ";
            first = false;
            // Wrapping the key in a Json gives it the same quoting and escaping as a string value.
            out += scalar(Json(*key), ascii);
            out += ": ";
            write_line(value.at(*key), ascii, sorted, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += ", ";
            first = false;
            write_line(element, ascii, sorted, out);
        }
        out += ']';
    } else {
        out += scalar(value, ascii);
    }
}

std::string line(const Json& value, bool ascii, bool sorted)
{
    std::string out;
    write_line(value, ascii, sorted, out);
    return out;
}

// Nesting depth of the brackets outside strings, so that a hostile document
// is refused before the parser builds it.
int nesting_depth(std::string_view bytes)
{
    // Brackets in strings do not count: {"a":["["]} gives 2, and a bare scalar gives 0.
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            // May fall below zero on unmatched closers; the parser rejects such text later.
            --depth;
        }
    }
    return deepest;
}

void set_error(JsonReadError* error, std::string message)
{
    if (error)
        error->message = std::move(message);
}

}  // namespace

std::string dump_file(const Json& value)
{
    std::string text = value.dump(2, ' ', false, replace_invalid);
#ifdef Q_OS_WIN
    // Raw line breaks only occur between members: strings have theirs escaped.
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    text = std::move(crlf);
#endif
    return text;
}

std::string dump_line(const Json& value) { return line(value, false, false); }

std::string dump_line_sorted(const Json& value) { return line(value, false, true); }

std::string dump_line_ascii(const Json& value) { return line(value, true, false); }

// On failure the message goes to error, which may be null; on success error is left untouched.
std::optional<Json> parse_strict(std::string_view bytes, JsonReadError* error, int max_depth)
{
    // Checked here because the parser would silently skip the mark.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        set_error(error, "byte-order mark before the JSON text");
        return std::nullopt;
    }
    // The parser takes a NUL for the end of the input and would accept what
    // came before it; JSON allows no raw NUL anywhere, not even in strings.
    if (bytes.find('\0') != std::string_view::npos) {
        set_error(error, "NUL byte in the JSON text");
        return std::nullopt;
    }
    // The limit is inclusive: with max_depth 2, [[1]] passes and [[[1]]] is refused.
    if (nesting_depth(bytes) > max_depth) {
        set_error(error, "JSON nested too deeply");
        return std::nullopt;
    }
    try {
        return Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception& e) {
        // The base class covers syntax errors, empty input included, as well as numbers out of
        // range such as 1e999.
        set_error(error, e.what());
        return std::nullopt;
    }
}

}  // namespace nv
