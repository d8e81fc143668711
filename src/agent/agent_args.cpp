/*
 * The readers look a value up through member(), check its JSON type and only then convert it, so a
 * wrong type ends in wrong_type() and not in an error of the JSON library.
 */
#include "agent/agent_args.h"

#include <string>

namespace nv {
namespace {

const Json& member(const Json& args, const char* name)
{
    if (!args.is_object() || !args.contains(name))
        throw ArgumentError(std::string("missing argument: ") + name);
    return args.at(name);
}

[[noreturn]] void wrong_type(const char* name, const char* expected)
{
    throw ArgumentError(std::string("argument ") + name + " must be " + expected);
}

}  // namespace

bool is_integer(const Json& value) { return value.is_number_integer(); }

QString text_arg(const Json& args, const char* name)
{
    const Json& value = member(args, name);
    if (!value.is_string())
        wrong_type(name, "a string");
    return QString::fromStdString(value.get<std::string>());
}

std::optional<QString> optional_text_arg(const Json& args, const char* name)
{
    // Missing and null differ: a missing name still throws from member(), while null gives
    // nullopt.
    if (member(args, name).is_null())
        return std::nullopt;
    return text_arg(args, name);
}

bool bool_arg(const Json& args, const char* name)
{
    const Json& value = member(args, name);
    if (!value.is_boolean())
        wrong_type(name, "a boolean");
    return value.get<bool>();
}

std::int64_t int_arg(const Json& args, const char* name)
{
    const Json& value = member(args, name);
    if (!is_integer(value))
        wrong_type(name, "an integer");
    // An unsigned 9223372036854775808 passes the integer test too, but would wrap to a negative
    // number in the conversion below.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        wrong_type(name, "an integer within 64 bits");
    return value.get<std::int64_t>();
}

}  // namespace nv
