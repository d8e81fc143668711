/*
 * Turns declarative tool descriptions into the JSON a client sees, and guards the way into a
 * tool's function. complete_arguments() checks given values through fit() and fills in defaults;
 * its result is what call() expects, since call() checks no arguments and only turns exceptions
 * into failures. input_schema() describes the same parameters, so a new ParamType has to be
 * handled in both type_name() and fit(). ToolCall shares its cancel flag with its creator, which
 * is how a sleeping tool learns of a cancellation.
 */
#include "mcp_tool_table.h"

#include <cmath>
#include <thread>

namespace nv::mcp {

namespace {

const char* type_name(ParamType type)
{
    switch (type) {
    case ParamType::string: return "string";
    case ParamType::integer: return "integer";
    case ParamType::number: return "number";
    case ParamType::boolean: return "boolean";
    case ParamType::array: return "array";
    case ParamType::object: return "object";
    }
    return "string";
}

// The value in the declared type, or nullopt when it does not fit. An
// integer may arrive as a number without fraction (5.0); nothing else is
// converted.
std::optional<Json> fit(const Param& param, const Json& value)
{
    if (value.is_null())
        return param.nullable ? std::optional<Json>(value) : std::nullopt;
    switch (param.type) {
    case ParamType::string: return value.is_string() ? std::optional<Json>(value) : std::nullopt;
    case ParamType::boolean: return value.is_boolean() ? std::optional<Json>(value) : std::nullopt;
    case ParamType::number: return value.is_number() ? std::optional<Json>(value) : std::nullopt;
    case ParamType::array:
        if (!value.is_array())
            return std::nullopt;
        if (param.items) {
            // The element has only a name and a type, so it is not nullable: ["a", null] is
            // refused for string items. The first misfit refuses the whole array.
            const Param element{param.name, *param.items};
            for (const Json& item : value) {
                if (!fit(element, item))
                    return std::nullopt;
            }
        }
        return value;
    case ParamType::object: return value.is_object() ? std::optional<Json>(value) : std::nullopt;
    case ParamType::integer:
        if (value.is_number_integer())
            return value;
        // 5.0 becomes 5 and 5.5 is refused. The bound lies just below 2^53 (about 9.007e15), so a
        // whole double that passes is exact and the cast cannot overflow.
        if (value.is_number_float()) {
            const double d = value.get<double>();
            if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15)
                return Json(static_cast<std::int64_t>(d));
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// A null flag is replaced by a private one that stays false, so cancelled() can dereference it
// without a check.
ToolCall::ToolCall(std::shared_ptr<std::atomic<bool>> cancelled)
    : _cancelled(cancelled ? std::move(cancelled) : std::make_shared<std::atomic<bool>>(false))
{
}

bool ToolCall::cancelled() const { return _cancelled->load(); }

bool ToolCall::sleep_for(std::chrono::milliseconds duration) const
{
    // Short steps keep a cancelled call from sleeping on for long.
    constexpr auto step = std::chrono::milliseconds(10);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // The flag is tested before the clock: a call already cancelled gets false even for a zero
    // duration.
    while (!cancelled()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, step));
    }
    return false;
}

void ToolTable::add(Tool tool) { _tools.push_back(std::move(tool)); }

// The pointer refers into the vector, so a later add() may invalidate it. Of two tools with one
// name the first is found.
const Tool* ToolTable::find(const std::string& name) const
{
    for (const Tool& tool : _tools) {
        if (tool.name == name)
            return &tool;
    }
    return nullptr;
}

Json ToolTable::input_schema(const Tool& tool)
{
    Json properties = Json::object();
    Json required = Json::array();
    for (const Param& param : tool.params) {
        Json property = Json::object();
        if (param.nullable) {
            property["anyOf"] = Json::array({Json{{"type", type_name(param.type)}}, Json{{"type", "null"}}});
        } else {
            property["type"] = type_name(param.type);
        }
        if (param.items)
            property["items"] = {{"type", type_name(*param.items)}};
        // Having a default is what makes a parameter optional. A default of JSON null counts as
        // one, because the optional then holds a value.
        if (param.default_value)
            property["default"] = *param.default_value;
        else
            required.push_back(param.name);
        property["description"] = param.description;
        properties[param.name] = std::move(property);
    }
    Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty())
        schema["required"] = std::move(required);
    return schema;
}

Json ToolTable::list() const
{
    Json tools = Json::array();
    for (const Tool& tool : _tools) {
        tools.push_back(
            {{"name", tool.name}, {"description", tool.description}, {"inputSchema", input_schema(tool)}});
    }
    return tools;
}

std::variant<Json, ToolFailure> ToolTable::complete_arguments(const Tool& tool, const Json& args)
{
    // Null stands for no arguments, so a tool whose parameters all have defaults can be called
    // without any.
    if (!args.is_null() && !args.is_object())
        return ToolFailure{"arguments of " + tool.name + " must be an object"};
    Json completed = Json::object();
    for (const Param& param : tool.params) {
        const bool given = args.is_object() && args.contains(param.name);
        if (!given) {
            if (!param.default_value)
                return ToolFailure{tool.name + ": missing required argument " + param.name};
            // Defaults are copied without going through fit(), so the table's author has to give
            // them the right type.
            completed[param.name] = *param.default_value;
            continue;
        }
        auto value = fit(param, args.at(param.name));
        if (!value) {
            return ToolFailure{tool.name + ": argument " + param.name + " must be "
                               + (param.nullable ? "null or " : "") + type_name(param.type)};
        }
        completed[param.name] = std::move(*value);
    }
    return completed;
}

std::variant<Json, ToolFailure> ToolTable::call(const Tool& tool, const Json& args, ToolCall& call)
{
    try {
        // Exceptions not derived from std::exception pass through to the caller.
        return tool.run(args, call);
    } catch (const std::exception& e) {
        return ToolFailure{"Error executing tool " + tool.name + ": " + e.what()};
    }
}

}  // namespace nv::mcp
