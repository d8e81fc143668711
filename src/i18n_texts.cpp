// The interface texts: one row per key with its Chinese and English text.
// Keys are grouped by family; a key belongs to the first family whose prefix
// it has. Both texts of a key use the same placeholders.

#include "i18n.h"

namespace nv {
namespace {

// Keys are partly composed at run time: explain() joins "err_" with a code, missing_message()
// joins "field_" with a field name, and CAPTURE_REASON_KEYS names the capture_reason_ rows.
// Renaming such a key still compiles but makes its text unreachable. The Chinese text of a
// capture_reason_ row is also a lookup key for stored reasons, so rewording it stops captures that
// hold the old wording from being translated. Placeholder names must match the names callers pass,
// since an unmatched one is shown with its braces. Row order is what text_keys() returns.
constexpr TextRow ROWS[] = {
    // err_ (35): messages of refused workspace operations and input conversions.
    {"err_missing", "缺少：{items}", "Missing: {items}"},
    {"err_dup_name", "名称已被使用", "Name already in use"},
    {"err_bad_port", "请选择一个当前存在的端口", "Choose a port that exists on this computer"},
    {"err_bad_window", "请选择一个已经存在的显示窗口", "Choose an existing display window"},
    {"err_bad_baud", "波特率不在可选范围内", "Baud rate is not in the list"},
    {"err_bad_data_bits", "数据位无效", "Invalid data bits"},
    {"err_bad_parity", "校验无效", "Invalid parity"},
    {"err_bad_stop", "停止位无效", "Invalid stop bits"},
    {"err_bad_flow", "流控无效", "Invalid flow control"},
    {"err_bad_codec", "字符集无效", "Invalid charset"},
    {"err_bad_line", "换行方式无效", "Invalid line ending"},
    {"err_bad_color", "请从提供的颜色里选择", "Choose a color from the palette"},
    {"err_bad_idle", "等待时间要在 0 到 60000 毫秒之间", "Wait must be from 0 to 60000 ms"},
    {"err_bad_repeat", "重复间隔要在 10 到 2147483647 毫秒之间",
     "Repeat interval must be from 10 to 2147483647 ms"},
    {"err_bad_max_lines", "窗口行数上限要在 500 到 10240 之间",
     "Window history must be from 500 to 10240 lines"},
    {"err_bad_log_mode", "文件存在时的处理方式无效", "Invalid existing-file action"},
    {"err_electrical_locked", "已经连接，不能修改端口和电气参数",
     "Port and electrical settings cannot change while connected"},
    {"err_port_in_use", "此端口已被本程序的其他串口使用",
     "This port is already used by another connection in this app"},
    {"err_window_limit", "显示窗口已达到最大上限（10个）", "Maximum number of display windows reached (10)"},
    {"err_last_window", "请保留至少一个窗口", "Keep at least one window"},
    {"err_need_rebind", "请先为仍绑定此窗口的串口另选一个窗口",
     "Choose another window for the ports still bound here"},
    {"err_not_found", "找不到该项", "Item not found"},
    {"err_connected_delete", "请先断开再删除", "Disconnect before deleting"},
    {"err_empty_window_name", "窗口名称不能为空", "Window name cannot be empty"},
    {"err_not_target", "当前没有可发送的串口", "There is no send target"},
    {"err_send_disabled", "此路不允许发送，宏命令没有发出",
     "Sending is disabled on this channel, so the macro was not sent"},
    {"err_not_connected", "此路未连接", "This channel is not connected"},
    {"err_already", "此路已连接", "This channel is connected"},
    {"err_hex", "十六进制格式异常", "Invalid hexadecimal format"},
    {"err_escape", "转义写法有误。例如 \\\\、\\n、\\r、\\t、\\x0D",
     "Escape sequence is invalid. Examples: \\\\, \\n, \\r, \\t, \\x0D"},
    {"err_encode", "有字符不能用此路的字符集编码，这一次没有发送",
     "Some characters cannot be encoded with this channel's charset. Nothing was sent"},
    {"err_input_conversion", "无法保持原始字节一致，未切换输入模式。请检查输入格式、字符集或开启发送转义序列",
     "Cannot switch input mode without changing bytes. Check the input format and encoding, or "
     "enable send escape sequences"},
    {"err_empty", "没有可发送的内容", "Nothing to send"},
    {"err_empty_name", "名称不能为空", "Name cannot be empty"},
    {"err_empty_body", "字符串不能为空", "String cannot be empty"},

    // field_ (36): labels and notes of the session settings.
    {"field_name", "名称", "Name"},
    {"field_color", "颜色", "Color"},
    {"field_name_display", "名称显示", "Name shown"},
    {"field_window", "显示窗口", "Window"},
    {"field_send", "允许发送", "Allow sending"},
    {"field_port", "端口", "Port"},
    {"field_baud", "波特率", "Baud rate"},
    {"field_data_bits", "数据位", "Data bits"},
    {"field_parity", "校验", "Parity"},
    {"field_stop", "停止位", "Stop bits"},
    {"field_flow", "流控", "Flow control"},
    {"field_rts", "RTS", "RTS"},
    {"field_dtr", "DTR", "DTR"},
    {"field_codec", "字符集", "Charset"},
    {"field_line", "换行方式", "Line ending"},
    {"field_idle", "按等待时间分段", "Split on idle"},
    {"field_idle_ms", "等待时间（毫秒）", "Wait (ms)"},
    {"field_invisible", "显示不可见字符", "Show invisible characters"},
    {"field_invisible_note", "把回车、换行、制表等控制字符显示为转义写法",
     "Control characters such as CR, LF and tab are shown as escapes"},
    {"field_ansi", "显示 ANSI 样式", "ANSI styles"},
    {"field_ansi_note", "按 ANSI 控制序列显示颜色和样式，收到的字节不变",
     "Colors and styles follow ANSI control sequences; received bytes stay unchanged"},
    {"field_escape", "发送转义序列", "Send escape sequences"},
    {"field_escape_note", "开启后，发送内容中的 \\\\、\\n、\\r、\\t、\\xHH 会转换成对应的字节",
     "When on, \\\\, \\n, \\r, \\t and \\xHH in sent text become the matching bytes"},
    {"field_append", "追加结尾", "Append ending"},
    {"field_log_dir", "日志文件夹", "Log folder"},
    {"field_log_pattern", "文件名格式", "File name pattern"},
    {"field_log_mode", "文件已存在时", "If the file exists"},
    {"field_log_auto", "连接后自动记录", "Log on connect"},
    {"field_log_prompt", "每次询问日志文件", "Ask for the log file each time"},
    {"field_log_codec", "日志文件字符集", "Log file charset"},
    {"field_log_time", "记录时间", "Write times"},
    {"field_log_ansi", "保留颜色控制码", "Keep color controls"},
    {"field_frame_blank", "分段续行对齐", "Align frame lines"},
    {"field_frame_blank_note", "同一段数据的后续行不再重复时间、名称和标记，以空格对齐",
     "Later lines of one frame omit time, name and mark and are aligned with blanks"},
    {"field_mark_rx", "接收标记", "Receive mark"},
    {"field_mark_tx", "发送标记", "Send mark"},

    // group_ (6): group headings of the session settings.
    {"group_basic", "基本", "Basic"},
    {"group_electrical", "端口与电气参数", "Port and electrical"},
    {"group_charset", "字符集与分段", "Charset and framing"},
    {"group_display", "显示与发送", "Display and sending"},
    {"group_log", "日志", "Log"},
    {"group_window_log", "窗口日志", "Window log"},

    // name_display_ (3): choices of the name display setting.
    {"name_display_name", "名称", "Name"},
    {"name_display_port", "端口", "Port"},
    {"name_display_hide", "不显示", "Hidden"},

    // parity_ (5): choices of parity.
    {"parity_none", "无", "None"},
    {"parity_even", "偶校验", "Even"},
    {"parity_odd", "奇校验", "Odd"},
    {"parity_mark", "标记（恒 1）", "Mark"},
    {"parity_space", "空格（恒 0）", "Space"},

    // flow_ (3): choices of flow control.
    {"flow_none", "无", "None"},
    {"flow_hardware", "硬件（RTS/CTS）", "Hardware"},
    {"flow_software", "软件（XON/XOFF）", "Software"},

    // line_ (5): choices of the line mode, with a note.
    {"line_crlf", "CRLF", "CRLF"},
    {"line_lf", "LF", "LF"},
    {"line_cr", "CR", "CR"},
    {"line_none", "不分行", "None"},
    {"line_none_note",
     "换行符不切分记录。按等待时间分段时，收到的数据在等待时间到后显示；断开连接时也会显示。",
     "Line endings do not split records. Idle splitting displays received data after the wait "
     "expires; disconnecting also displays it."},

    // append_ (4): choices of the appended line ending.
    {"append_crlf", "CRLF", "CRLF"},
    {"append_lf", "LF", "LF"},
    {"append_cr", "CR", "CR"},
    {"append_none", "不追加", "None"},

    // color_ (10): names of the ten session colours, by palette index.
    {"color_0", "青绿", "Teal"},
    {"color_1", "蓝色", "Blue"},
    {"color_2", "橙色", "Orange"},
    {"color_3", "红色", "Red"},
    {"color_4", "紫色", "Purple"},
    {"color_5", "青色", "Cyan"},
    {"color_6", "玫红", "Pink"},
    {"color_7", "草绿", "Green"},
    {"color_8", "深紫", "Indigo"},
    {"color_9", "朱红", "Vermilion"},

    // port_ (5): port states shown beside device names.
    {"port_free", "空闲", "Idle"},
    {"port_unknown", "状态未知", "Status unknown"},
    {"port_busy", "被占用", "Busy"},
    {"port_ours", "本程序使用中", "Used by this app"},
    {"port_absent", "不存在", "Not present"},

    // state_ (3): link states.
    {"state_down", "未连接", "Disconnected"},
    {"state_up", "已连接", "Connected"},
    {"state_fail", "连接失败", "Connection failed"},

    // send_target_ (4): send target line of the send dock.
    {"send_target_ok", "发送目标：{name}（已连接）", "Send target: {name} (connected)"},
    {"send_target_down", "发送目标：{name}（未连接，不会发送）",
     "Send target: {name} (disconnected, nothing will be sent)"},
    {"send_target_disabled", "发送目标：{name}（已禁止发送）", "Send target: {name} (sending disabled)"},
    {"send_target_fail", "发送目标：{name}（连接失败，不会发送）",
     "Send target: {name} (connection failed, nothing will be sent)"},

    // send_status_ (4): send status of the selected session.
    {"send_status_ok", "已连接", "Connected"},
    {"send_status_down", "未连接，不会发送", "Disconnected, nothing will be sent"},
    {"send_status_disabled", "已禁止发送", "Sending disabled"},
    {"send_status_fail", "连接失败，不会发送", "Connection failed, nothing will be sent"},

    // log_ (10): session and window logs.
    {"log_dir_placeholder", "选择或输入日志文件夹", "Choose or type a log folder"},
    {"log_overwrite", "覆盖", "Overwrite"},
    {"log_append", "追加", "Append"},
    {"log_started", "正在记录到 {path}", "Logging to {path}"},
    {"log_stopped", "已停止记录", "Logging stopped"},
    {"log_cancelled", "未选择日志文件", "No log file selected"},
    {"log_dropped", "日志文件丢失了部分行，窗口和串口数据仍在更新",
     "The log file dropped lines. The window and the serial data are still updating"},
    {"log_charset_rule", "字节先按串口字符集解码，颜色控制码按保留选项处理，再按日志文件字符集编码。",
     "Bytes are decoded with the link charset. Color controls follow the keep-controls option, "
     "then the text is encoded with the log file charset."},
    {"log_failed", "无法创建日志文件：{reason}", "Could not create the log file: {reason}"},
    {"log_pick", "选择日志文件", "Choose a log file"},

    // zoom_ (8): reader zoom key and font size.
    {"zoom_modifier", "阅读区缩放键", "Reader zoom key"},
    {"zoom_scope", "按住此键并滚动鼠标滚轮，可调整阅读区字号",
     "Hold this key and turn the mouse wheel to change the reader font size"},
    {"zoom_ctrl", "Ctrl", "Ctrl"},
    {"zoom_alt", "Alt", "Alt"},
    {"zoom_shift", "Shift", "Shift"},
    {"zoom_off", "关闭", "Off"},
    {"zoom_reset", "恢复默认字号（{size}pt）", "Reset font size ({size}pt)"},
    {"zoom_reader_size", "字号 {size} pt", "Font {size} pt"},

    // direction_ (4): direction badges setting.
    {"direction_badges", "方向标识", "Direction badges"},
    {"direction_scope", "在阅读区的记录前标出接收或发送",
     "Marks each record in the reader as received or sent"},
    {"direction_on", "显示", "Show"},
    {"direction_off", "隐藏", "Hide"},

    // motion_ (3): reduced-motion choices.
    {"motion_system", "跟随系统", "Follow system"},
    {"motion_reduce", "减少动画", "Reduce"},
    {"motion_full", "完整动画", "Full"},

    // edit_ (6): edit menu and session edit commands.
    {"edit_session", "编辑", "Edit"},
    {"edit_undo", "撤销", "Undo"},
    {"edit_redo", "重做", "Redo"},
    {"edit_cut", "剪切", "Cut"},
    {"edit_paste", "粘贴", "Paste"},
    {"edit_delete", "删除", "Delete"},

    // find_ (3): find bar.
    {"find_next", "下一个", "Next"},
    {"find_prev", "上一个", "Previous"},
    {"find_none", "此窗口中没有匹配项", "No match in this window"},

    // export_ (3): window export.
    {"export_title", "导出此窗口", "Export this window"},
    {"export_done", "窗口已导出", "Window exported"},
    {"export_failed", "导出失败：{reason}", "Export failed: {reason}"},

    // agent_ (7): agent badge, agent series note and the stop-and-exit confirmation.
    {"agent_series_running", "Agent 定时发送 · 已写入 {confirmed}/{count} · 跳过 {skipped}",
     "Agent timed send · written {confirmed}/{count} · skipped {skipped}"},
    {"agent_series_stop", "停止任务", "Stop task"},
    {"agent_background_badge", "Agent 运行中", "Agent active"},
    {"agent_background_hint", "关闭此窗口后，Agent 的连接和任务仍会继续。点击可停止并退出。",
     "Agent connections and tasks continue after this window closes. Click to stop and exit."},
    {"agent_background_stop_title", "停止后台工作并退出", "Stop background work and exit"},
    {"agent_background_stop_note", "这会停止采集和发送任务，断开所有端口，并退出助手。",
     "This stops capture and send tasks, disconnects every port, and exits the assistant."},
    {"agent_background_stop_action", "停止并退出", "Stop and exit"},

    // rebind_ (3): closing a window that sessions still use.
    {"rebind_choose", "请选择", "Choose"},
    {"rebind_title", "关闭窗口", "Close window"},
    {"rebind_body", "以下端口仍显示在此窗口中，请为每个端口另选一个窗口。",
     "The following ports are still shown in this window. Choose another window for each one."},

    // empty_ (4): empty states of the session rail and the reader.
    {"empty_sessions_title", "还没有端口", "No ports yet"},
    {"empty_sessions_hint", "添加通道后会显示在这里。保存不会打开端口。",
     "After you add a channel, it shows up here. Saving does not open the port."},
    {"empty_reader_title", "此窗口还没有记录", "No records in this window"},
    {"empty_reader_hint", "连接后，此窗口会显示发送和接收的记录。",
     "After connecting, this window shows sent and received records."},

    // macro_ (22): string groups (macros).
    {"macro_body_placeholder", "要发送的字符串", "String to send"},
    {"macro_title", "宏命令", "Macros"},
    {"macro_delete", "删除", "Delete"},
    {"macro_groups_title", "字符串组", "String groups"},
    {"macro_search_groups", "搜索字符串组", "Search groups"},
    {"macro_add_group", "新建组", "New group"},
    {"macro_edit_group", "编辑组", "Edit group"},
    {"macro_group_empty", "还没有字符串组", "No string groups yet"},
    {"macro_group_none", "没有匹配的字符串组", "No matching string groups"},
    {"macro_search_items", "搜索字符串", "Search strings"},
    {"macro_add_item", "新建字符串", "New string"},
    {"macro_edit_item", "编辑字符串", "Edit string"},
    {"macro_item_empty", "还没有字符串", "No strings yet"},
    {"macro_item_none", "没有匹配的字符串", "No matching strings"},
    {"macro_edit", "编辑", "Edit"},
    {"macro_field_name", "名称", "Name"},
    {"macro_field_body", "字符串", "String"},
    {"macro_err_name", "名称不能为空", "Name cannot be empty"},
    {"macro_err_body", "字符串不能为空", "String cannot be empty"},
    {"macro_delete_group", "删除字符串组“{name}”？组内的字符串也会一并删除。",
     "Delete string group “{name}”? Strings in the group will be deleted too."},
    {"macro_delete_item", "删除字符串“{name}”？", "Delete string “{name}”?"},
    {"macro_group_default", "默认", "Default"},

    // about_ (14): About page.
    {"about_details", "详情", "Details"},
    {"about_notes", "更新说明", "Release notes"},
    {"about_name", "名称", "Name"},
    {"about_version", "版本", "Version"},
    {"about_dependencies", "依赖", "Dependencies"},
    {"about_author", "作者", "Author"},
    {"about_github", "GitHub", "GitHub"},
    {"about_website", "个人网站", "Website"},
    {"about_product_site_hint", "打开 Norvane 网站", "Open the Norvane website"},
    {"about_license", "许可证", "License"},
    {"about_description", "简介", "Description"},
    {"about_blurb",
     "Norvane 是用于设备调试的串口终端：可同时连接多个端口，按时间和收发方向显示数据，发送文本、"
     "十六进制和保存的字符串，记录日志，并能进行可回看、可导出的原始采集。本地 Agent 接口让 AI "
     "助手也能使用这些连接。",
     "Norvane is a serial terminal for working with devices: it connects several ports at once, "
     "shows received and sent data with times and direction marks, sends text, hex and saved "
     "strings, writes logs, and makes raw captures that can be reviewed and exported. Its local "
     "agent interface lets AI assistants use the same connections."},
    {"about_release_title", "{version} 更新说明", "{version} release notes"},
    {"about_note_1", "首个公开版本。", "Initial public release."},

    // capture_reason_ (5): capture stop and failure reasons.
    {"capture_reason_user_stop", "用户停止", "Stopped by user"},
    {"capture_reason_all_sources_closed", "所选串口全部断开", "All selected ports disconnected"},
    {"capture_reason_app_exit", "软件退出", "Application exited"},
    {"capture_reason_queue_overflow", "采集积压达到上限，采集已中断；串口通信未因采集主动停止",
     "Capture backlog limit reached; capture stopped while serial communication continued"},
    {"capture_reason_shutdown_timeout", "退出等待超时，采集未确认保存完成",
     "Shutdown timed out; capture save was not confirmed"},

    // capture_agent_series_ (6): agent send-series events in capture review.
    {"capture_agent_series_terminal", "Agent 发送任务已结束", "Agent send task ended"},
    {"capture_agent_series_detail",
     "状态：{state} · 任务 {task_id} · 已写入 {confirmed}/{count} · 跳过 {skipped}",
     "State: {state} · task {task_id} · written {confirmed}/{count} · skipped {skipped}"},
    {"capture_agent_series_completed", "已完成", "Completed"},
    {"capture_agent_series_failed", "失败", "Failed"},
    {"capture_agent_series_cancelled", "已取消", "Cancelled"},
    {"capture_agent_series_unknown", "完成量未知", "Completion unknown"},

    // capture_tip_ (16): tool tips of capture review.
    {"capture_tip_source", "按记录的端口连接筛选；不会删除记录。",
     "Filter by recorded port connection; records are not deleted."},
    {"capture_tip_direction", "RX：设备发往电脑；TX：电脑发往设备。",
     "RX: device to computer; TX: computer to device."},
    {"capture_tip_encoding", "只影响文本解码；“记录时的字符集”沿用采集时的设置。",
     "Text decoding only; recorded encoding follows historical settings."},
    {"capture_tip_hex", "显示原始字节值，不修改采集文件。",
     "Show raw byte values without changing the capture."},
    {"capture_tip_escaped", "把不可见字符显示为 \\r、\\n 等转义写法。",
     "Show invisible characters as escapes such as \\r and \\n."},
    {"capture_tip_ansi", "渲染支持的 ANSI 颜色和样式，不改变字节。",
     "Render supported ANSI colors and styles without changing bytes."},
    {"capture_tip_find_bytes", "查找十六进制字节，例如 4F 4B 0D 0A。", "Find hex bytes, e.g. 4F 4B 0D 0A."},
    {"capture_tip_search", "文本：OK；十六进制字节：4F 4B。跨块查找；最多 512 个字符或字节。",
     "Text: OK; hex bytes: 4F 4B. Cross-block search; up to 512 characters or bytes."},
    {"capture_tip_event_id", "事件 ID 用于定位记录，不是设备的数据包编号。",
     "An event ID locates a record; it is not a device packet number."},
    {"capture_tip_jump", "ID：25；时间：2026-10-22T12:00:00.000+08:00。遵循来源和方向筛选。",
     "ID: 25; time: 2026-10-22T12:00:00.000+08:00. Respects source and direction filters."},
    {"capture_tip_previous_page", "分页查看：每页最多 150 个事件、4 MiB 原始数据。",
     "Paged viewing: at most 150 events and 4 MiB of raw data per page."},
    {"capture_tip_next_page", "查看文件中后面的记录。", "View subsequent records in the file."},
    {"capture_tip_cancel_job", "取消当前的后台读取、查找或导出。",
     "Cancel the current background read, search or export."},
    {"capture_tip_export_text",
     "把符合来源、方向、字符集和转义设置的全部 RX/TX 记录导出为 UTF-8 文本，而不只是本页。",
     "UTF-8 text for all RX/TX records matching source, direction, encoding and escape "
     "settings, not just this page."},
    {"capture_tip_export_raw", "导出 .bin：选择一个来源和一个方向，可限定事件 ID 范围，保存原始字节。",
     "Export .bin: select one source and direction, with optional event ID bounds, to save raw "
     "bytes."},
    {"capture_tip_event_header", "事件 ID 用于定位记录，不是协议数据包。",
     "An event ID locates a record, not a protocol packet."},

    // capture_help_ (18): capture review help, a title and a body per topic.
    {"capture_help_workflow_title", "用途与流程", "Purpose and workflow"},
    {"capture_help_workflow_body",
     "采集回看只读取已保存的采集文件，不打开端口，也不影响实时阅读区，"
     "因此不会干扰正在进行的连接。\n"
     "流程：先连接端口，在“采集”菜单中选择“开始原始采集”，勾选端口、方向并指定一个新文件；"
     "停止采集或所选端口全部断开后，用“回看上次采集”打开文件。导出的文件保存在导出时选择的位置。",
     "Capture review reads saved capture files only. It opens no port and does not touch the "
     "live reader, so it never disturbs a running connection.\n"
     "Workflow: connect the ports, choose Start raw capture in the Capture menu, tick the "
     "ports, pick the direction and a new file; after you stop the capture or all its ports "
     "disconnect, open the file with Review last capture. Exports are saved where you choose "
     "when exporting."},
    {"capture_help_events_title", "事件", "Events"},
    {"capture_help_events_body",
     "事件是采集文件中的一条记录：一段接收或发送的字节、端口打开或关闭、"
     "配置变化或其他被记录的状态。事件 ID 用于定位记录，不是设备的数据包编号。\n"
     "一个接收事件就是后台从端口读到的一块数据，其边界取决于读取时机和驱动缓冲，"
     "不做任何协议解析。",
     "An event is one entry of the capture file: a block of received or sent bytes, a port "
     "opening or closing, a configuration change or another recorded state. Event IDs locate "
     "records; they are not device packet numbers.\n"
     "A receive event is one block as the backend read it from the port. Its boundaries depend "
     "on timing and driver buffers; no protocol parsing is applied."},
    {"capture_help_sources_title", "来源与方向", "Sources and directions"},
    {"capture_help_sources_body",
     "一个来源是一路被选中的端口连接。来源在采集开始时确定；端口断开后重新连接，"
     "不会重新加入正在进行的采集。\n"
     "RX 是设备发往电脑的数据，TX 是电脑发往设备的数据。来源和方向筛选只改变显示的内容，"
     "不会删除任何记录。",
     "A source is one selected port connection. Sources are fixed when the capture starts; a "
     "port that disconnects and reconnects does not rejoin a running capture.\n"
     "RX is data from the device to the computer; TX is data from the computer to the device. "
     "Source and direction filters only change what is shown; no record is deleted."},
    {"capture_help_display_title", "显示设置", "Display settings"},
    {"capture_help_display_body",
     "字符集选项只影响显示时的文本解码。“记录时的字符集”使用每个来源采集时的字符集。UTF-16 "
     "按来源数据开头的字节顺序标记解码，没有标记时按小端序读取。\n"
     "“十六进制”显示原始字节值；“转义显示”把不可见字符显示为 \\r、\\n 等转义写法。\n"
     "“ANSI 样式”渲染支持的颜色和样式。这些设置都只改变显示，不会修改采集文件。",
     "The character-set choice only changes how text is decoded for display. Recorded encoding "
     "uses the charset each source had when it was captured. UTF-16 follows a byte-order mark "
     "at the start of a source's data; without one it is read as little-endian.\n"
     "Hexadecimal shows the raw byte values. Escaped display shows invisible characters as "
     "escapes such as \\r and \\n.\n"
     "ANSI styles renders supported colors and styles. All of these change the view only, never "
     "the capture file."},
    {"capture_help_search_title", "查找与导航", "Search and navigation"},
    {"capture_help_search_body",
     "查找会跨越块的边界搜索 RX 和 TX 事件，被分在两次读取中的内容也能找到。文本查询最多 512 "
     "个字符；勾选“按字节查找”时输入十六进制字节（如 4F 4B），最多 512 个字节。\n"
     "第一次查找从筛选后的第一个事件开始；再次点击“查找下一块”会从上次找到的块之后继续。\n"
     "“跳转”可按事件 ID 或 ISO 日期时间定位事件，并遵循当前的来源和方向筛选。\n"
     "每页最多 150 个事件和 4 MiB 原始数据。“取消任务”会停止正在进行的读取、查找或导出。",
     "Find searches RX and TX events across block boundaries, so text split over two reads is "
     "still found. A text query holds up to 512 characters; with Find bytes ticked, type hex "
     "bytes such as 4F 4B, up to 512 bytes.\n"
     "The first search starts at the first filtered event; clicking Find next block again "
     "continues after the block found last.\n"
     "Go locates an event by its ID or by an ISO date and time, within the current source and "
     "direction filters.\n"
     "A page holds at most 150 events and 4 MiB of raw data. Cancel task stops a running read, "
     "search or export."},
    {"capture_help_timestamps_title", "时间戳与记录详情", "Timestamps and record details"},
    {"capture_help_timestamps_body",
     "观测时间是后台主机看到事件的时间：对接收数据而言，是从端口读到该块的时刻，"
     "而不是设备发出的时刻。\n"
     "发送记录显示本次写入请求的字节数和已确认的字节数。"
     "在采集开始前就已开始的写入会跨越起始边界，并会注明；"
     "来源结束边界之后发布的写入结果不包括在内。\n"
     "“字节数”列是每个事件的原始字节数。事件详情最多预览前 64 KiB；"
     "复制原始十六进制或导出可获取全部字节。",
     "The observed time is when the backend host saw the event: for received data, the moment "
     "the block was read from the port, not when the device sent it.\n"
     "A sent record shows the bytes requested and the bytes confirmed for its write. A write "
     "that began before the capture started crosses the start boundary and says so; write "
     "results published after a source's end boundary are excluded.\n"
     "The Bytes column counts the raw bytes of each event. Event details preview at most the "
     "first 64 KiB; copy the raw hex or export to get every byte."},
    {"capture_help_export_title", "复制与导出", "Copy and export"},
    {"capture_help_export_body",
     "“复制选中行”按每行一条复制所选事件的各列内容；"
     "“复制当前块的原始十六进制”把当前事件的全部字节复制为十六进制。\n"
     "“导出文本”把符合来源、方向、字符集和转义设置的全部 RX 和 TX 事件导出为 UTF-8 文本，"
     "而不只是当前页。\n"
     "“导出原始字节”把一个来源、一个方向的字节写入 .bin 文件；起始和结束事件 ID 可以留空，"
     "填写时两端都包含在内。\n"
     "导出被取消或失败时，原有的目标文件保持不变；导出也绝不会覆盖采集文件及其日志文件。",
     "Copy selected rows copies the columns of the selected events, one line each. Copy current "
     "block as raw hex copies every byte of the current event as hex pairs.\n"
     "Export text writes all RX and TX events that match the source, direction, charset and "
     "escape settings as UTF-8 text, not just the current page.\n"
     "Export raw bytes writes the bytes of one source and one direction to a .bin file; the "
     "first and last event IDs may be left blank, and both bounds are included.\n"
     "A cancelled or failed export leaves an existing target file as it was, and an export "
     "never overwrites the capture file or its journal files."},
    {"capture_help_integrity_title", "异常状态与数据完整性", "Abnormal states and data integrity"},
    {"capture_help_integrity_body",
     "出现乱码通常是字符集与数据不符，可换用其他字符集或十六进制查看；文件中的字节不会改变。\n"
     "“已中断”表示采集提前停止，例如采集积压达到上限，此前已保存的数据仍可读取；"
     "“未正常结束或仍在记录”表示文件没有正常关闭，或采集仍在进行。\n"
     "采集只包含开始之后的数据，不含阅读区更早的历史记录。回看以只读方式打开文件。",
     "Garbled text usually means the charset does not match the data; try another character set "
     "or Hexadecimal. The bytes in the file stay unchanged.\n"
     "Interrupted means the capture stopped early, for example when its backlog reached the "
     "limit; the data saved until then stays readable. Unclean end or still recording means the "
     "file was not closed normally, or the capture is still running.\n"
     "A capture holds only data from after its start, never earlier reader history. Review "
     "opens the file read-only."},
    {"capture_help_subtitle", "参数、记录含义与数据导出", "Parameters, record semantics and data export"},
    {"capture_help_drag_hint", "拖动标题栏可移动窗口", "Drag the header to move the window"},

    // capture_ (107): capture start dialog, capture control and capture review (the rest of the
    // capture texts).
    {"capture_start_raw_capture", "开始原始采集", "Start raw capture"},
    {"capture_cancel", "取消", "Cancel"},
    {"capture_start_capture", "开始采集", "Start capture"},
    {"capture_save_capture", "保存采集", "Save capture"},
    {"capture_reading_capture_information", "正在读取采集信息…", "Reading capture information…"},
    {"capture_filters_label", "筛选", "Filters"},
    {"capture_display_label", "显示", "Display"},
    {"capture_search_label", "查找", "Find"},
    {"capture_detail_label", "事件详情", "Event details"},
    {"capture_hexadecimal", "十六进制", "Hexadecimal"},
    {"capture_escaped_display", "转义显示", "Escaped display"},
    {"capture_ansi_styles", "ANSI 样式", "ANSI styles"},
    {"capture_search_placeholder", "文本或十六进制字节（跨块查找）",
     "Text or hex bytes (searches across blocks)"},
    {"capture_find_bytes", "按字节查找", "Find bytes"},
    {"capture_find_next_block", "查找下一块", "Find next block"},
    {"capture_cancel_task", "取消任务", "Cancel task"},
    {"capture_previous_page", "上一页", "Previous page"},
    {"capture_next_page", "下一页", "Next page"},
    {"capture_id_or_iso_date_time", "ID 或 ISO 日期时间", "ID or ISO date/time"},
    {"capture_go", "跳转", "Go"},
    {"capture_export_text", "导出文本", "Export text"},
    {"capture_export_raw_bytes", "导出原始字节", "Export raw bytes"},
    {"capture_capture_review_help", "采集回看帮助", "Capture review help"},
    {"capture_all_sources", "全部来源", "All sources"},
    {"capture_recorded_encoding", "记录时的字符集", "Recorded encoding"},
    {"capture_event_id", "事件 ID", "Event ID"},
    {"capture_time", "时间", "Time"},
    {"capture_task_cancelled", "任务已取消", "Task cancelled"},
    {"capture_working", "正在处理…", "Working…"},
    {"capture_unclean_end_or_still_recording", "未正常结束或仍在记录", "Unclean end or still recording"},
    {"capture_capture_started", "采集开始", "Capture started"},
    {"capture_capture_ended", "采集结束", "Capture ended"},
    {"capture_configuration", "配置", "Configuration"},
    {"capture_port_opened", "端口已打开", "Port opened"},
    {"capture_repeat_stopped", "重复发送已停止", "Repeat stopped"},
    {"capture_repeat_skipped", "重复发送已跳过", "Repeat skipped"},
    {"capture_send_rejected", "发送被拒绝", "Send rejected"},
    {"capture_port_closed", "端口已关闭", "Port closed"},
    {"capture_port_error", "端口错误", "Port error"},
    {"capture_copy_selected_rows", "复制选中行", "Copy selected rows"},
    {"capture_copy_current_block_as_raw_hex", "复制当前块的原始十六进制", "Copy current block as raw hex"},
    {"capture_continue", "继续", "Continue"},
    {"capture_first_event_id_blank_for_all", "起始事件 ID；留空表示全部", "First event ID; blank for all"},
    {"capture_last_event_id_blank_for_all", "结束事件 ID；留空表示全部", "Last event ID; blank for all"},
    {"capture_capture", "采集", "Capture"},
    {"capture_open_capture_file", "打开采集文件", "Open capture file"},
    {"capture_capture_details", "采集详情", "Capture details"},
    {"capture_close", "关闭", "Close"},
    {"capture_start_intro", "选择已连接的端口。采集期间来源保持不变。",
     "Select connected ports. Sources stay fixed during capture."},
    {"capture_capture_direction", "采集方向", "Capture direction"},
    {"capture_save_location", "保存位置", "Save location"},
    {"capture_browse", "浏览", "Browse"},
    {"capture_start_invalid_hint", "请选择端口和一个新文件。不会覆盖已有文件。",
     "Select ports and a new file. Existing files will not be overwritten."},
    {"capture_start_ready_hint", "后台就绪后开始；阅读区已有的历史记录不包括在内。",
     "Starts after the backend is ready; existing reader history is excluded."},
    {"capture_start_no_ports", "请先连接要采集的端口。", "Connect the ports to capture first."},
    {"capture_event", "事件", "Event"},
    {"capture_observed_time", "观测时间", "Observed time"},
    {"capture_source", "来源", "Source"},
    {"capture_direction_event", "事件类型", "Event type"},
    {"capture_bytes", "字节数", "Bytes"},
    {"capture_preview", "预览", "Preview"},
    {"capture_rx_and_tx", "RX 和 TX", "RX and TX"},
    {"capture_rx_only", "仅 RX", "RX only"},
    {"capture_tx_only", "仅 TX", "TX only"},
    {"capture_rx_detail", "原始接收块；时间戳为后台主机的观测时间。",
     "Raw receive block; timestamp is the backend host observation time."},
    {"capture_detail_limit", "预览仅限前 64 KiB；复制原始十六进制或导出可获取全部字节。",
     "Preview limited to 64 KiB; copy raw hex or export for all bytes."},
    {"capture_show_in_folder", "在文件夹中显示", "Show in folder"},
    {"capture_starting_capture", "正在开始采集", "Starting capture"},
    {"capture_capturing", "正在采集", "Capturing"},
    {"capture_saving_capture", "正在保存采集", "Saving capture"},
    {"capture_capture_finished", "采集已完成", "Capture finished"},
    {"capture_capture_interrupted", "采集已中断", "Capture interrupted"},
    {"capture_open_while_active", "请先停止此采集再打开", "Stop this capture before opening it"},
    {"capture_receive_and_transmit", "接收和发送", "Receive and transmit"},
    {"capture_receive_only", "仅接收", "Receive only"},
    {"capture_transmit_only", "仅发送", "Transmit only"},
    {"capture_capture_review", "采集回看", "Capture review"},
    {"capture_operation_failed", "操作失败：", "Operation failed: "},
    {"capture_unable_to_open_capture_file", "无法打开采集文件", "Unable to open capture file"},
    {"capture_finished", "已完成", "Finished"},
    {"capture_interrupted", "已中断", "Interrupted"},
    {"capture_sources", "个来源", "sources"},
    {"capture_events", "个事件", "events"},
    {"capture_fault_events", "故障事件", "Fault events"},
    {"capture_tx_crosses_start", "此次写入在采集开始前就已开始，跨越了起始边界。",
     "This write started before capture began and crosses the start boundary."},
    {"capture_invalid_event_range", "事件范围无效", "Invalid event range"},
    {"capture_stop_capture", "停止采集", "Stop capture"},
    {"capture_source_disconnected", "有选中的端口已断开，请重新选择来源",
     "A selected port disconnected; select sources again"},
    {"capture_ports", "个端口", "ports"},
    {"capture_accepted", "已受理", "Accepted"},
    {"capture_saved", "已保存", "Saved"},
    {"capture_export_completed", "导出完成", "Export completed"},
    {"capture_write_completed", "写入完成", "Write completed"},
    {"capture_partially_written", "部分写入", "Partially written"},
    {"capture_completion_unknown", "完成量未知", "Completion unknown"},
    {"capture_cancelled", "已取消", "Cancelled"},
    {"capture_requested", "请求", "Requested"},
    {"capture_confirmed", "确认", "Confirmed"},
    {"capture_source_end_detail", "来源采集已结束；边界之后发布的写入结束事件不包括在内。",
     "Source capture ended; write terminal events published after the boundary are excluded."},
    {"capture_review_last_capture", "回看上次采集", "Review last capture"},
    {"capture_raw_capture_error", "原始采集错误：", "Raw capture error: "},
    {"capture_saved_toast", "采集已保存。可从“采集”菜单打开。",
     "Capture saved. Open it from the Capture menu."},
    {"capture_file_size", "文件大小", "File size"},
    {"capture_pending", "待保存", "Pending"},
    {"capture_blocks_not_packets", "读取块不是协议数据包", "Read blocks are not protocol packets"},
    {"capture_no_matching_data_found", "未找到匹配的数据", "No matching data found"},
    {"capture_raw_capture_and_review_guide", "原始采集与回看指南", "Raw capture and review guide"},

    // other keys (75): window title, commands, settings dialog, status strip and other single
    // texts.
    {"app_title", "Norvane", "Norvane"},
    {"app_instance_title", "Norvane · 实例 {number}", "Norvane · Instance {number}"},
    {"profile_save_conflict",
     "共享配置发生冲突；未覆盖其他窗口。当前修改已保存至本实例的 profile-conflicts.json 供恢复。",
     "Shared settings conflict; the other window was not overwritten. Your changes were saved "
     "in this instance's profile-conflicts.json for recovery."},
    {"profile_changed_externally", "其他窗口已更新共享配置；重新打开此窗口后可载入新设置，当前连接不会中断。",
     "Another window updated shared settings. Reopen this window to load them; current "
     "connections remain active."},
    {"add_session", "添加", "Add"},
    {"refresh_ports", "刷新端口", "Refresh ports"},
    {"collapse", "收起侧栏", "Collapse sidebar"},
    {"expand_sidebar", "展开侧栏", "Expand sidebar"},
    {"settings", "设置", "Settings"},
    {"always_on_top", "窗口置顶", "Keep on top"},
    {"connect", "连接", "Connect"},
    {"disconnect", "断开", "Disconnect"},
    {"save", "保存", "Save"},
    {"save_changes", "保存修改", "Save changes"},
    {"more", "更多", "More"},
    {"reduce_motion", "动画效果", "Motion"},
    {"repeat_running", "正在重复发送", "Repeating"},
    {"ms_suffix", "毫秒", "ms"},
    {"delete_session", "删除", "Delete"},
    {"delete_confirm", "删除“{name}”？窗口中已显示的内容会保留，其端口将断开连接。",
     "Delete “{name}”? Content already shown in its window will remain, and its port will be "
     "disconnected."},
    {"window_log_note", "把此窗口显示的记录按显示的样子写入文件",
     "Writes the records this window shows to a file, as the window shows them"},
    {"menu_window_log", "窗口日志", "Window log"},
    {"session_name_placeholder", "例如：主控板", "e.g. Main board"},
    {"name_placeholder", "输入名称", "Enter a name"},
    {"browse", "浏览", "Browse"},
    {"start_log", "开始记录", "Start logging"},
    {"stop_log", "停止记录", "Stop logging"},
    {"no_ports", "未找到串口", "No serial ports found"},
    {"locked_hint", "已连接，端口和电气参数已锁定", "Connected. Port and electrical settings are locked"},
    {"new_window", "新建窗口", "New window"},
    {"rename_window", "改名", "Rename"},
    {"view_hex", "十六进制", "Hex"},
    {"autoscroll", "自动滚动", "Auto scroll"},
    {"show_time", "显示时间", "Show time"},
    {"hide_empty", "隐藏空行", "Hide empty lines"},
    {"find", "查找", "Find"},
    {"select_all", "全选", "Select all"},
    {"copy", "复制", "Copy"},
    {"clear_view", "清空窗口", "Clear window"},
    {"export", "导出", "Export"},
    {"file_filter", "文本文件 (*.txt);;所有文件 (*.*)", "Text (*.txt);;All files (*.*)"},
    {"send", "发送", "Send"},
    {"input_hex", "十六进制输入", "Hex input"},
    {"repeat", "重复发送", "Repeat"},
    {"repeat_ms", "重复间隔（毫秒）", "Repeat interval (ms)"},
    {"send_placeholder", "输入要发送的内容", "Type what to send"},
    {"mark_rx", "设备发来", "from device"},
    {"mark_tx", "用户发出", "sent"},
    {"no_session", "未选择端口", "No port selected"},
    {"duration_never", "—", "—"},
    {"bytes", "{n} 字节", "{n} bytes"},
    {"rows", "{n} 行", "{n} lines"},
    {"status_rx", "接收 {bytes} B / {rows} 行", "RX {bytes} B / {rows} lines"},
    {"status_tx", "发送 {bytes} B / {rows} 行", "TX {bytes} B / {rows} lines"},
    {"link_lost", "{port} 已断开：{reason}", "{port} disconnected: {reason}"},
    {"save_failed", "工作台保存失败：{reason}", "Could not save the workspace: {reason}"},
    {"cancel", "取消", "Cancel"},
    {"ok", "确定", "OK"},
    {"close", "关闭", "Close"},
    {"settings_title", "偏好设置", "Preferences"},
    {"language", "界面语言", "Language"},
    {"font", "内容字体", "Content font"},
    {"ui_font", "界面字体", "Interface font"},
    {"ui_font_scope", "用于按钮、菜单和对话框", "Used for buttons, menus and dialogs"},
    {"theme", "主题", "Theme"},
    {"theme_dark", "深色", "Dark"},
    {"theme_light", "浅色", "Light"},
    {"time_format", "时间格式", "Time format"},
    {"time_format_hint", "%Y 年，%m 月，%d 日，%h 时，%M 分，%s 秒，%t 时:分:秒，%N 毫秒，%% 百分号",
     "%Y year, %m month, %d day, %h hour, %M minute, %s second, %t h:m:s, %N milliseconds, %% "
     "percent sign"},
    {"max_lines", "窗口行数上限", "Window history (lines)"},
    {"lang_zh", "中文", "中文"},
    {"lang_en", "English", "English"},
    {"window_limit", "显示窗口已达到最大上限（10个）", "Maximum number of display windows reached (10)"},
    {"font_scope", "用于阅读区和发送框", "Used for the reader and the send box"},
    {"about", "关于", "About"},
};

}  // namespace

// The span covers the whole array, with its length taken from the array type, so an added row is
// included without a count to update. The array has static storage, so the span and the strings it
// points to stay valid for the program's whole run. The i18n tables copy these rows once, on first
// use.
std::span<const TextRow> text_rows() { return ROWS; }

}  // namespace nv
