/*
 * Sends tool calls to an application instance as pipe requests and builds the table of tools that
 * need little more than that. forwarding_tool() turns a Forward row into a tool that renames its
 * arguments and picks call_command() or call_existing() by mode. routed() wraps such a tool so
 * that the instance is chosen and validated before anything is sent. The target travels in the
 * ToolCall, which routed() changes only while the body runs. Connection errors caught on the way
 * become answers with "ok" false.
 */
#include "mcp_tools.h"

#include "pipe/agent_client.h"
#include "text_rules.h"
#include "workspace/types.h"

namespace nv::mcp {

namespace {

const char TARGET_SELECTION_TEXT[] = "主实例未运行；请先调用 list_instances 并指定 instance_id";

Json failure(const char* code) { return {{"ok", false}, {"error", code}}; }

Json desktop_mismatch(const std::string& message)
{
    return {{"ok", false}, {"error", "desktop_user_mismatch"}, {"message", message}, {"desktop", desktop_context()}};
}

Json app_unavailable(const std::string& message)
{
    return {{"ok", false}, {"error", "app_unavailable"}, {"message", message}};
}

// A client is built for each request; nothing here keeps one between calls, so the target may
// differ from one request to the next.
AgentClient client_for(const std::string& target, bool auto_start)
{
    return AgentClient({auto_start, {}, from_utf8(target)});
}

// One request without starting anything; AppNotRunning is left to the caller.
Json request_once(const ToolCall& call, const QString& command, const Json& args)
{
    return client_for(call.target_instance, false).request(command, args);
}

Json start_main_and_request(const QString& command, const Json& args)
{
    try {
        // The main instance is started only when the list of running ones is empty. If main is
        // down but instance 2 is up, the client has to name its target instead of getting another
        // instance it did not ask for.
        if (!running_instances().empty()) {
            return {{"ok", false}, {"error", "target_selection_required"}, {"message", TARGET_SELECTION_TEXT}};
        }
        return client_for("main", true).request(command, args);
    } catch (const DesktopMismatch& e) {
        return desktop_mismatch(e.what());
    } catch (const ConnectionError& e) {
        return app_unavailable(e.what());
    }
}

}  // namespace

// Each instance has exactly one accepted spelling: "02" fails on the leading zero, "1" is below 2
// and "1000" is too long. The length and digit checks come before std::stoi, which would otherwise
// throw on text such as "abc".
bool is_instance_id(const std::string& id)
{
    if (id == "main")
        return true;
    if (id.empty() || id.size() > 3 || id[0] == '0')
        return false;
    for (const char c : id) {
        if (c < '0' || c > '9')
            return false;
    }
    return std::stoi(id) >= 2;
}

Json call_command(const ToolCall& call, const QString& command, const Json& args)
{
    try {
        return request_once(call, command, args);
    } catch (const DesktopMismatch& e) {
        return desktop_mismatch(e.what());
    } catch (const AppNotRunning&) {
        // Only "main" can be started on demand. A missing numbered instance is reported, because
        // the client asked for that one and no other would do.
        if (call.target_instance != "main")
            return failure("instance_not_running");
        return start_main_and_request(command, args);
    } catch (const ConnectionError& e) {
        return app_unavailable(e.what());
    }
}

// Differs from call_command() only when the target is not running: it reports that and starts
// nothing. Polling loops depend on this, since an application closed during a wait must end the
// wait and not be opened again.
Json call_existing(const ToolCall& call, const QString& command, const Json& args)
{
    try {
        return request_once(call, command, args);
    } catch (const DesktopMismatch& e) {
        return desktop_mismatch(e.what());
    } catch (const AppNotRunning&) {
        return failure("instance_not_running");
    } catch (const ConnectionError& e) {
        return app_unavailable(e.what());
    }
}

Tool routed(Tool tool)
{
    // The null default lets a client leave instance_id out and keep the target the call already
    // has. This is the last parameter, after the tool's own.
    tool.params.push_back({"instance_id", ParamType::string, "目标实例：main 或 2 到 999 的实例编号", Json(nullptr), true});
    tool.run = [body = std::move(tool.run)](const Json& args, ToolCall& call) {
        // at() throws when the key is absent, so code that runs a routed tool directly, without
        // complete_arguments(), has to pass instance_id itself, if only as null.
        const Json& given = args.at("instance_id");
        const std::string target = given.is_null() ? call.target_instance : given.get<std::string>();
        // The check comes after the choice, so an inherited target is validated as well as a given
        // one.
        if (!is_instance_id(target))
            return failure("invalid_instance_id");
        const std::string previous = call.target_instance;
        call.target_instance = target;
        // The destructor puts the old target back even when the body throws. This matters when one
        // routed tool runs another with the same ToolCall, as send_and_expect does with send_raw:
        // the inner target must not outlive the inner call.
        struct Restore {
            ToolCall& call;
            std::string previous;
            ~Restore() { call.target_instance = previous; }
        } restore{call, previous};
        Json answer = body(args, call);
        // An instance_id already in the answer is kept, and an answer that is not an object passes
        // unchanged.
        if (answer.is_object() && !answer.contains("instance_id"))
            answer["instance_id"] = target;
        return answer;
    };
    return tool;
}

namespace {

// may_start leads to call_command() and existing to call_existing(). The second suits requests
// about work an instance already holds, such as a send or a running series.
enum class Mode { may_start, existing };

// A tool that forwards its arguments as one pipe request. `renames` maps a
// parameter to the name the command takes it under.
struct Forward {
    const char* name;
    const char* command;
    Mode mode;
    const char* description;
    std::vector<Param> params;
    std::vector<std::pair<std::string, std::string>> renames = {};
};

Tool forwarding_tool(Forward spec)
{
    Tool tool{spec.name, spec.description, spec.params, {}};
    // The row is captured by value because the tool outlives the vector that held it. Its char
    // pointers stay valid as long as rows are written with string literals.
    tool.run = [spec](const Json& args, ToolCall& call) {
        Json sent = Json::object();
        // Only the row's own parameters are sent. routed() adds instance_id to the tool's list and
        // not to this copy, so it never reaches the command. With the rename of list_ports,
        // {"fresh_probe": true} is sent as {"fresh": true}.
        for (const Param& param : spec.params) {
            std::string key = param.name;
            for (const auto& [from, to] : spec.renames) {
                if (from == param.name)
                    key = to;
            }
            // Needs completed arguments, since at() throws on a missing name. An optional
            // parameter left out by the client is sent as its default, which may be an explicit
            // null.
            sent[key] = args.at(param.name);
        }
        const QString command = QString::fromLatin1(spec.command);
        return spec.mode == Mode::may_start ? call_command(call, command, sent)
                                            : call_existing(call, command, sent);
    };
    return routed(std::move(tool));
}

// Without a default the parameter is required.
Param text(const char* name, const char* description) { return {name, ParamType::string, description}; }
Param optional_text(const char* name, const char* description)
{
    return {name, ParamType::string, description, Json(nullptr), true};
}
// Required when no fallback is passed, optional otherwise.
Param integer(const char* name, const char* description, std::optional<Json> fallback = std::nullopt)
{
    return {name, ParamType::integer, description, std::move(fallback)};
}

Tool list_instances_tool()
{
    // Not wrapped by routed(), as it addresses no single instance: it takes no instance_id and
    // adds none to its answer.
    return {"list_instances", "列出本桌面上正在运行的 Norvane 实例及其编号；不会启动任何实例。", {},
            [](const Json&, ToolCall&) -> Json {
                try {
                    require_desktop_access();
                } catch (const DesktopMismatch& e) {
                    return desktop_mismatch(e.what());
                }
                return {{"ok", true}, {"instances", running_instances()}};
            }};
}

Tool diagnose_environment_tool()
{
    return routed({"diagnose_environment", "检查 MCP 运行账号、当前桌面用户与正在运行的实例之间的访问条件。", {},
                   [](const Json&, ToolCall& call) -> Json {
                       const Json desktop = desktop_context();
                       // A mismatch is answered before call_command() runs, so the diagnosis does
                       // not try to start the application for the wrong user. Only an explicit
                       // false counts.
                       if (desktop["same_desktop_user"] == false)
                           return {{"ok", false}, {"error", "desktop_user_mismatch"}, {"desktop", desktop}};
                       const Json status = call_command(call, QStringLiteral("status"), Json::object());
                       // The overall result follows the status request, so an unreachable
                       // application gives "ok" false with the reason under "app". A status
                       // without "ok" counts as false.
                       const Json ok = status.is_object() ? status.value("ok", Json(false)) : Json(false);
                       return {{"ok", ok}, {"desktop", desktop}, {"app", status}};
                   }});
}

}  // namespace

std::vector<Tool> forwarding_tools()
{
    // These parameters are shared by several rows. The ranges in the descriptions inform the
    // client; complete_arguments() checks types only, and the numbers go to the command as given.
    const Param session_id = text("session_id", "会话编号");
    const Param after_id = integer("after_id", "上次读到的事件编号（游标），从 0 开始", Json(0));
    const Param limit = integer("limit", "最多返回的条数，1 到 200", Json(100));
    const Param epoch = optional_text("epoch", "上次读取得到的纪元；实例重启后会变化");
    std::vector<Tool> tools;
    tools.push_back(list_instances_tool());
    const std::vector<Forward> forwards = {
        {"app_status", "status", Mode::may_start, "报告运行模式、窗口是否可见、各会话状态以及最新的事件游标。", {}},
        {"list_ports", "ports", Mode::may_start,
         "列出串口；fresh_probe 为 true 时会短暂打开端口以区分空闲与占用，可能扰动握手线。",
         {{"fresh_probe", ParamType::boolean, "是否重新探测端口占用状态", Json(false)}},
         {{"fresh_probe", "fresh"}}},
        {"get_session_config", "get_session_config", Mode::may_start,
         "返回会话的完整配置以及修改配置时必须先提交的版本号。", {session_id}},
        {"update_session_config", "update_session_config", Mode::may_start,
         "按版本号修改会话配置；有人正在编辑该会话或配置已更新时会被拒绝。",
         {session_id, {"changes", ParamType::object, "要修改的配置项及新值"},
          text("expected_revision", "get_session_config 返回的版本号")}},
        {"ensure_session", "ensure_session", Mode::may_start,
         "按名称查找可见会话，找不到则创建；同名会话在其他端口上视为冲突。",
         {text("name", "会话名称"), text("port", "串口设备名")}},
        {"release_session", "release_session", Mode::may_start,
         "只删除本次运行中由智能体创建且已断开的会话。", {session_id}},
        {"create_session", "create_session", Mode::may_start,
         "新建会话，可设置波特率、数据位、校验、停止位、流控以及 RTS/DTR 握手线。",
         {text("name", "会话名称"), text("port", "串口设备名"), integer("baud", "波特率", Json(BAUD_DEFAULT)),
          integer("data_bits", "数据位，5 到 8", Json(8)), {"parity", ParamType::string, "校验：none、even、odd、mark 或 space", Json("none")},
          {"stop_bits", ParamType::number, "停止位：1、1.5 或 2", Json(1)},
          {"flow", ParamType::string, "流控：none、hardware 或 software", Json("none")},
          {"rts", ParamType::boolean, "RTS 是否有效", Json(true)}, {"dtr", ParamType::boolean, "DTR 是否有效", Json(true)}}},
    };
    // Added before the rows above, so the result begins with list_instances and
    // diagnose_environment, followed by the two groups of forwards in their written order.
    tools.push_back(diagnose_environment_tool());
    for (const Forward& forward : forwards)
        tools.push_back(forwarding_tool(forward));

    // Tool names and command names may differ, as with get_send_status and "send_status"; the
    // second string is what goes through the pipe.
    const std::vector<Forward> later = {
        {"get_send_status", "send_status", Mode::existing,
         "发送超时后用来查询同一次发送的最终状态与已确认字节数；不会重发。", {text("operation_id", "发送操作编号")}},
        {"start_send_series", "start_send_series", Mode::may_start,
         "启动有限次数的连续发送：默认逐次确认写入；fixed 节奏在端口进程中按绝对单调时间表发送，落后不补发。",
         {session_id, text("text", "要发送的内容"), integer("count", "发送次数"), integer("interval_ms", "间隔毫秒数"),
          {"mode", ParamType::string, "输入模式：text 或 hex", Json("text")},
          {"exact_hex", ParamType::boolean, "为 true 时按十六进制原样发送、不追加换行", Json(false)},
          optional_text("request_key", "幂等键：同一键与同一请求只启动一次"),
          {"cadence", ParamType::string, "节奏：confirmed 或 fixed", Json("confirmed")}}},
        {"get_send_series_status", "send_series_status", Mode::existing,
         "报告连续发送的计划次数、已确认写入、跳过次数和最终状态。", {text("task_id", "连续发送任务编号")}},
        {"cancel_send_series", "cancel_send_series", Mode::existing,
         "停止剩余的发送节拍；正在进行的写入仍会得到结果。", {text("task_id", "连续发送任务编号")}},
        {"start_capture", "capture_start", Mode::may_start,
         "在实例中开始无损 .uartcap 采集，默认保存在用户数据文件夹中。",
         {{"session_ids", ParamType::array, "要采集的会话编号列表", std::nullopt, false, ParamType::string},
          {"direction", ParamType::string, "方向：all、rx 或 tx", Json("all")},
          optional_text("path", "采集文件路径；为空时使用默认文件夹")}},
        {"get_capture_status", "capture_status", Mode::existing, "报告采集任务的状态以及已经保存的字节数。", {}},
        {"read_events", "read_events", Mode::may_start,
         "按游标读取最近收发的原始字节；gap 为 true 表示更早的事件已被覆盖。",
         {after_id, limit, optional_text("session_id", "只读此会话的事件"),
          optional_text("direction", "只读此方向：rx 或 tx"), epoch}},
        {"read_diagnostic_events", "read_diagnostic_events", Mode::may_start,
         "按独立游标读取连接、故障、重复发送与采集的状态事件；gap 为 true 表示丢失了部分历史。",
         {after_id, limit, optional_text("session_id", "只读此会话的事件"), epoch}},
        {"read_records", "read_records", Mode::may_start,
         "分页读取显示窗口中已分帧的记录，并标出需要按范围读取的大记录。",
         {after_id, limit, optional_text("session_id", "只读此会话的记录"), optional_text("window_id", "显示窗口编号")}},
        {"read_record_range", "read_record_range", Mode::may_start,
         "按字符或字节偏移读取一条可见记录的片段；视图键会反映显示设置的变化。",
         {text("window_id", "显示窗口编号"), integer("record_id", "记录编号"),
          {"field", ParamType::string, "text 读文本，raw 读原始字节", Json("text")},
          integer("offset", "起始偏移", Json(0)), integer("length", "长度，1 到 65536", Json(4096)),
          optional_text("expected_view_key", "上次读取得到的视图键")}},
        {"focus_session", "focus", Mode::may_start, "在窗口中选中并显示该会话，不改动尚未发送的输入。", {session_id}},
    };
    for (const Forward& forward : later)
        tools.push_back(forwarding_tool(forward));
    return tools;
}

}  // namespace nv::mcp
