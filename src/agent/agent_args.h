#pragma once
// Checked reads of the named arguments of one pipe command. Each fault is an
// ArgumentError whose text names the argument; the controller answers it as
// "bad_arguments".

#include "json_form.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace nv {

class ArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// True for a JSON integer; a boolean is not one.
bool is_integer(const Json& value);

// `args[name]` must be present (the dispatch fills in defaults) and of the type.
QString text_arg(const Json& args, const char* name);
std::optional<QString> optional_text_arg(const Json& args, const char* name);  // null -> absent
bool bool_arg(const Json& args, const char* name);
std::int64_t int_arg(const Json& args, const char* name);

}  // namespace nv
