/*
 * Holds the Chinese and English text tables, and the lookups built on them, to exact expectations.
 * The table tests come first and go over the shared key list, checking totals, key families,
 * placeholders and wording. The later ones go through tr, then capture_reason and explain, whose
 * expected results are partly taken from tr itself and so lean on the literal wording checked
 * earlier. The numbers and lists are written out by hand, so adding, removing or renaming a key
 * means changing them here too.
 */
#include "i18n.h"

#include "stream/codec.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <ostream>
#include <utility>

#include <gtest/gtest.h>

// Readable failure messages; found by argument-dependent lookup.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace nv {
namespace {

// Matches a name in braces and captures the bare name: {size}pt gives size. A name starts with a
// letter or underscore, so {5} or {a b} does not match and is left for has_stray_brace to find.
const QRegularExpression PLACEHOLDER("\\{([A-Za-z_][A-Za-z0-9_]*)\\}");

// Collects the captured names into a set, so neither order nor repetition matters and a
// translation may move a placeholder within its sentence. A text without placeholders gives an
// empty set.
QSet<QString> placeholders(const QString& text)
{
    QSet<QString> names;
    for (const QRegularExpressionMatch& match : PLACEHOLDER.globalMatch(text))
        names.insert(match.captured(1));
    return names;
}

// Cuts out the well-formed placeholders and looks for what is left: "{n} rows" passes, while "{n"
// or "{a b}" still holds a brace. The text is taken by value because the removal edits it in
// place.
bool has_stray_brace(QString text)
{
    text.remove(PLACEHOLDER);
    return text.contains(u'{') || text.contains(u'}');
}

// --- The tables --------------------------------------------------------------

TEST(TextTables, BothLanguagesHoldTheSameKeysOnceEach)
{
    const TextTable& zh = strings("zh");
    const TextTable& en = strings("en");
    // The total 437 recurs through this test and the family test. A new key has to raise it here,
    // in its family's count and key list, and in the sum at the end of that test.
    EXPECT_EQ(text_rows().size(), 437u);
    EXPECT_EQ(text_keys().size(), 437);
    // A set drops repeats, so a key listed twice would leave fewer than 437 entries here although
    // the list itself still has the right length.
    EXPECT_EQ(QSet<QString>(text_keys().begin(), text_keys().end()).size(), 437) << "a key is listed twice";
    EXPECT_EQ(zh.size(), 437);
    EXPECT_EQ(en.size(), 437);
    for (const QString& key : text_keys()) {
        EXPECT_FALSE(zh.value(key).isEmpty()) << key.toStdString();
        EXPECT_FALSE(en.value(key).isEmpty()) << key.toStdString();
    }
}

TEST(TextTables, UnknownLanguageGetsTheChineseTable)
{
    // Addresses are compared, not contents: an unknown or null language must give the very same
    // table object as zh, and en must be a different one. strings therefore has to return a
    // reference to a lasting table, not to a copy built per call.
    EXPECT_EQ(&strings("fr"), &strings("zh"));
    EXPECT_EQ(&strings(QString()), &strings("zh"));
    EXPECT_NE(&strings("en"), &strings("zh"));
}

TEST(TextTables, KeysFallIntoTheirFamiliesWithTheListedCounts)
{
    // A key belongs to the first family whose prefix it has; "" is the rest.
    struct Family {
        // Matched with startsWith, underscore included, so the key "find" falls to the rest and
        // not to "find_".
        const char* prefix;
        int count;
        // The keys are separated by single blanks. Each literal but the last of a list ends in
        // one, because adjacent literals are joined without a separator.
        const char* keys;
    };
    // Order decides the outcome, since the first match wins. The narrow families such as
    // capture_reason_ must stand before capture_, or capture_ would take their keys too, and the
    // empty prefix must stay last because it matches any key.
    const Family families[] = {
        {"err_", 35,
         "err_missing err_dup_name err_bad_port err_bad_window err_bad_baud err_bad_data_bits "
         "err_bad_parity err_bad_stop err_bad_flow err_bad_codec err_bad_line err_bad_color "
         "err_bad_idle err_bad_repeat err_bad_max_lines err_bad_log_mode err_electrical_locked "
         "err_port_in_use err_window_limit err_last_window err_need_rebind err_not_found "
         "err_connected_delete err_empty_window_name err_not_target err_send_disabled "
         "err_not_connected err_already err_hex err_escape err_encode err_input_conversion "
         "err_empty err_empty_name err_empty_body"},
        {"field_", 36,
         "field_name field_color field_name_display field_window field_send field_port field_baud "
         "field_data_bits field_parity field_stop field_flow field_rts field_dtr field_codec "
         "field_line field_idle field_idle_ms field_invisible field_invisible_note field_ansi "
         "field_ansi_note field_escape field_escape_note field_append field_log_dir "
         "field_log_pattern field_log_mode field_log_auto field_log_prompt field_log_codec "
         "field_log_time field_log_ansi field_frame_blank field_frame_blank_note field_mark_rx "
         "field_mark_tx"},
        {"group_", 6, "group_basic group_electrical group_charset group_display group_log group_window_log"},
        {"name_display_", 3, "name_display_name name_display_port name_display_hide"},
        {"parity_", 5, "parity_none parity_even parity_odd parity_mark parity_space"},
        {"flow_", 3, "flow_none flow_hardware flow_software"},
        {"line_", 5, "line_crlf line_lf line_cr line_none line_none_note"},
        {"append_", 4, "append_crlf append_lf append_cr append_none"},
        {"color_", 10, "color_0 color_1 color_2 color_3 color_4 color_5 color_6 color_7 color_8 color_9"},
        {"port_", 5, "port_free port_unknown port_busy port_ours port_absent"},
        {"state_", 3, "state_down state_up state_fail"},
        {"send_target_", 4, "send_target_ok send_target_down send_target_disabled send_target_fail"},
        {"send_status_", 4, "send_status_ok send_status_down send_status_disabled send_status_fail"},
        {"log_", 10,
         "log_dir_placeholder log_overwrite log_append log_started log_stopped log_cancelled "
         "log_dropped log_charset_rule log_failed log_pick"},
        {"zoom_", 8,
         "zoom_modifier zoom_scope zoom_ctrl zoom_alt zoom_shift zoom_off zoom_reset "
         "zoom_reader_size"},
        {"direction_", 4, "direction_badges direction_scope direction_on direction_off"},
        {"motion_", 3, "motion_system motion_reduce motion_full"},
        {"edit_", 6, "edit_session edit_undo edit_redo edit_cut edit_paste edit_delete"},
        {"find_", 3, "find_next find_prev find_none"},
        {"export_", 3, "export_title export_done export_failed"},
        {"agent_", 7,
         "agent_series_running agent_series_stop agent_background_badge agent_background_hint "
         "agent_background_stop_title agent_background_stop_note agent_background_stop_action"},
        {"rebind_", 3, "rebind_choose rebind_title rebind_body"},
        {"empty_", 4, "empty_sessions_title empty_sessions_hint empty_reader_title empty_reader_hint"},
        {"macro_", 22,
         "macro_body_placeholder macro_title macro_delete macro_groups_title macro_search_groups "
         "macro_add_group macro_edit_group macro_group_empty macro_group_none macro_search_items "
         "macro_add_item macro_edit_item macro_item_empty macro_item_none macro_edit "
         "macro_field_name macro_field_body macro_err_name macro_err_body macro_delete_group "
         "macro_delete_item macro_group_default"},
        {"about_", 14,
         "about_details about_notes about_name about_version about_dependencies about_author "
         "about_github about_website about_product_site_hint about_license about_description "
         "about_blurb about_release_title about_note_1"},
        {"capture_reason_", 5,
         "capture_reason_user_stop capture_reason_all_sources_closed capture_reason_app_exit "
         "capture_reason_queue_overflow capture_reason_shutdown_timeout"},
        {"capture_agent_series_", 6,
         "capture_agent_series_terminal capture_agent_series_detail capture_agent_series_completed "
         "capture_agent_series_failed capture_agent_series_cancelled capture_agent_series_unknown"},
        {"capture_tip_", 16,
         "capture_tip_source capture_tip_direction capture_tip_encoding capture_tip_hex "
         "capture_tip_escaped capture_tip_ansi capture_tip_find_bytes capture_tip_search "
         "capture_tip_event_id capture_tip_jump capture_tip_previous_page capture_tip_next_page "
         "capture_tip_cancel_job capture_tip_export_text capture_tip_export_raw "
         "capture_tip_event_header"},
        {"capture_help_", 18,
         "capture_help_workflow_title capture_help_workflow_body capture_help_events_title "
         "capture_help_events_body capture_help_sources_title capture_help_sources_body "
         "capture_help_display_title capture_help_display_body capture_help_search_title "
         "capture_help_search_body capture_help_timestamps_title capture_help_timestamps_body "
         "capture_help_export_title capture_help_export_body capture_help_integrity_title "
         "capture_help_integrity_body capture_help_subtitle capture_help_drag_hint"},
        {"capture_", 107,
         "capture_start_raw_capture capture_cancel capture_start_capture capture_save_capture "
         "capture_reading_capture_information capture_filters_label capture_display_label "
         "capture_search_label capture_detail_label capture_hexadecimal capture_escaped_display "
         "capture_ansi_styles capture_search_placeholder capture_find_bytes "
         "capture_find_next_block capture_cancel_task capture_previous_page capture_next_page "
         "capture_id_or_iso_date_time capture_go capture_export_text capture_export_raw_bytes "
         "capture_capture_review_help capture_all_sources capture_recorded_encoding "
         "capture_event_id capture_time capture_task_cancelled capture_working "
         "capture_unclean_end_or_still_recording capture_capture_started capture_capture_ended "
         "capture_configuration capture_port_opened capture_repeat_stopped capture_repeat_skipped "
         "capture_send_rejected capture_port_closed capture_port_error capture_copy_selected_rows "
         "capture_copy_current_block_as_raw_hex capture_continue "
         "capture_first_event_id_blank_for_all capture_last_event_id_blank_for_all capture_capture "
         "capture_open_capture_file capture_capture_details capture_close capture_start_intro "
         "capture_capture_direction capture_save_location capture_browse "
         "capture_start_invalid_hint capture_start_ready_hint capture_start_no_ports capture_event "
         "capture_observed_time capture_source capture_direction_event capture_bytes "
         "capture_preview capture_rx_and_tx capture_rx_only capture_tx_only capture_rx_detail "
         "capture_detail_limit capture_show_in_folder capture_starting_capture capture_capturing "
         "capture_saving_capture capture_capture_finished capture_capture_interrupted "
         "capture_open_while_active capture_receive_and_transmit capture_receive_only "
         "capture_transmit_only capture_capture_review capture_operation_failed "
         "capture_unable_to_open_capture_file capture_finished capture_interrupted capture_sources "
         "capture_events capture_fault_events capture_tx_crosses_start capture_invalid_event_range "
         "capture_stop_capture capture_source_disconnected capture_ports capture_accepted "
         "capture_saved capture_export_completed capture_write_completed capture_partially_written "
         "capture_completion_unknown capture_cancelled capture_requested capture_confirmed "
         "capture_source_end_detail capture_review_last_capture capture_raw_capture_error "
         "capture_saved_toast capture_file_size capture_pending capture_blocks_not_packets "
         "capture_no_matching_data_found capture_raw_capture_and_review_guide"},
        {"", 75,
         "app_title app_instance_title profile_save_conflict profile_changed_externally "
         "add_session refresh_ports collapse expand_sidebar settings always_on_top connect "
         "disconnect save save_changes more reduce_motion repeat_running ms_suffix delete_session "
         "delete_confirm window_log_note menu_window_log session_name_placeholder name_placeholder "
         "browse start_log stop_log no_ports locked_hint new_window rename_window view_hex "
         "autoscroll show_time hide_empty find select_all copy clear_view export file_filter send "
         "input_hex repeat repeat_ms send_placeholder mark_rx mark_tx no_session duration_never "
         "bytes rows status_rx status_tx link_lost save_failed cancel ok close settings_title "
         "language font ui_font ui_font_scope theme theme_dark theme_light time_format "
         "time_format_hint max_lines lang_zh lang_en window_limit font_scope about"},
    };
    // Tally by prefix; an entry starts at 0 when first touched, and value() further down gives 0
    // for a family that got no key.
    QHash<QString, int> counted;
    for (const QString& key : text_keys()) {
        // capture_tip_find_bytes stops at capture_tip_, while capture_find_bytes passes the four
        // narrower capture families and stops at capture_.
        const auto family = std::find_if(std::begin(families), std::end(families),
                                         [&](const Family& f) { return key.startsWith(f.prefix); });
        // An assertion that ends the test, because the next line reads through family and the end
        // iterator points at no element.
        ASSERT_NE(family, std::end(families));
        ++counted[family->prefix];
    }
    int total = 0;
    for (const Family& family : families) {
        // split keeps empty parts, so a doubled blank in the list would show up as an extra entry
        // and break the count.
        const QStringList listed = QString(family.keys).split(u' ');
        // Two separate counts must agree with the written one: the names listed here and the real
        // keys that fell to this prefix. For err_ both have to be 35.
        EXPECT_EQ(listed.size(), family.count) << family.prefix;
        EXPECT_EQ(counted.value(family.prefix), family.count) << family.prefix;
        for (const QString& key : listed)
            EXPECT_TRUE(strings("zh").contains(key)) << key.toStdString();
        total += family.count;
    }
    // Ties this test to the first one: the family counts, from 35 for err_ to 75 for the rest, add
    // up to the full key total.
    EXPECT_EQ(total, 437);
    // The capture texts are the keys of the five capture families.
    const auto is_capture = [](const QString& key) { return key.startsWith(u"capture_"); };
    // 5 + 6 + 16 + 18 + 107 = 152, the sum of the counts from capture_reason_ through capture_.
    EXPECT_EQ(std::count_if(text_keys().begin(), text_keys().end(), is_capture), 152);
}

TEST(TextTables, BothLanguagesUseTheSamePlaceholders)
{
    // Exactly these keys take named values, with these names.
    const QHash<QString, QSet<QString>> expected = {
        {"app_instance_title", {"number"}},
        {"agent_series_running", {"confirmed", "count", "skipped"}},
        {"delete_confirm", {"name"}},
        {"send_target_ok", {"name"}},
        {"send_target_down", {"name"}},
        {"send_target_disabled", {"name"}},
        {"send_target_fail", {"name"}},
        {"bytes", {"n"}},
        {"rows", {"n"}},
        {"status_rx", {"bytes", "rows"}},
        {"status_tx", {"bytes", "rows"}},
        {"err_missing", {"items"}},
        {"link_lost", {"port", "reason"}},
        {"log_started", {"path"}},
        {"log_failed", {"reason"}},
        {"save_failed", {"reason"}},
        {"export_failed", {"reason"}},
        {"zoom_reset", {"size"}},
        {"zoom_reader_size", {"size"}},
        {"macro_delete_group", {"name"}},
        {"macro_delete_item", {"name"}},
        {"about_release_title", {"version"}},
        {"capture_agent_series_detail", {"state", "task_id", "confirmed", "count", "skipped"}},
    };
    // The loop covers the whole key list, not just the keys above: value() gives an empty set for
    // a key that is not listed, so a placeholder appearing in any other text fails as well.
    for (const QString& key : text_keys()) {
        const QString zh = strings("zh").value(key);
        const QString en = strings("en").value(key);
        // Each language is compared with the expected set and not with the other one, so a name
        // misspelled the same way in both still fails. For status_rx both must give bytes and
        // rows, in whichever order.
        EXPECT_EQ(placeholders(zh), expected.value(key)) << key.toStdString();
        EXPECT_EQ(placeholders(en), expected.value(key)) << key.toStdString();
        // placeholders() passes over malformed braces, so a text holding "{n" would look as if it
        // had no placeholder; this check catches it.
        EXPECT_FALSE(has_stray_brace(zh)) << key.toStdString();
        EXPECT_FALSE(has_stray_brace(en)) << key.toStdString();
    }
}

TEST(TextTables, QuotedTextsAreUsedExactly)
{
    struct Quoted {
        const char* key;
        const char* zh;
        const char* en;
    };
    // Pins the wording itself, so a change to one of these texts has to be repeated here. tr gets
    // no values below, which is why placeholders such as {size} are expected as written. Each
    // doubled backslash in a literal stands for one in the text.
    const Quoted quoted[] = {
        {"app_title", "Norvane", "Norvane"},
        {"app_instance_title", "Norvane · 实例 {number}", "Norvane · Instance {number}"},
        {"profile_save_conflict",
         "共享配置发生冲突；未覆盖其他窗口。"
         "当前修改已保存至本实例的 profile-conflicts.json 供恢复。",
         "Shared settings conflict; the other window was not overwritten. "
         "Your changes were saved in this instance's profile-conflicts.json for recovery."},
        {"profile_changed_externally",
         "其他窗口已更新共享配置；重新打开此窗口后可载入新设置，当前连接不会中断。",
         "Another window updated shared settings. "
         "Reopen this window to load them; current connections remain active."},
        {"save_failed", "工作台保存失败：{reason}", "Could not save the workspace: {reason}"},
        {"mark_rx", "设备发来", "from device"},
        {"mark_tx", "用户发出", "sent"},
        {"macro_group_default", "默认", "Default"},
        {"field_name", "名称", "Name"},
        {"field_port", "端口", "Port"},
        {"field_window", "显示窗口", "Window"},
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
        {"err_window_limit", "显示窗口已达到最大上限（10个）",
         "Maximum number of display windows reached (10)"},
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
        {"err_input_conversion",
         "无法保持原始字节一致，未切换输入模式。请检查输入格式、字符集或开启发送转义序列",
         "Cannot switch input mode without changing bytes. "
         "Check the input format and encoding, or enable send escape sequences"},
        {"err_empty", "没有可发送的内容", "Nothing to send"},
        {"err_empty_name", "名称不能为空", "Name cannot be empty"},
        {"err_empty_body", "字符串不能为空", "String cannot be empty"},
        {"capture_reason_user_stop", "用户停止", "Stopped by user"},
        {"capture_reason_all_sources_closed", "所选串口全部断开", "All selected ports disconnected"},
        {"capture_reason_app_exit", "软件退出", "Application exited"},
        {"capture_reason_queue_overflow", "采集积压达到上限，采集已中断；串口通信未因采集主动停止",
         "Capture backlog limit reached; capture stopped while serial communication continued"},
        {"capture_reason_shutdown_timeout", "退出等待超时，采集未确认保存完成",
         "Shutdown timed out; capture save was not confirmed"},
        {"edit_undo", "撤销", "Undo"},
        {"edit_redo", "重做", "Redo"},
        {"edit_cut", "剪切", "Cut"},
        {"copy", "复制", "Copy"},
        {"edit_paste", "粘贴", "Paste"},
        {"edit_delete", "删除", "Delete"},
        {"select_all", "全选", "Select all"},
        {"clear_view", "清空窗口", "Clear window"},
        {"zoom_reset", "恢复默认字号（{size}pt）", "Reset font size ({size}pt)"},
        {"rename_window", "改名", "Rename"},
        {"menu_window_log", "窗口日志", "Window log"},
        {"close", "关闭", "Close"},
    };
    for (const Quoted& q : quoted) {
        EXPECT_EQ(tr("zh", q.key), QString(q.zh)) << q.key;
        EXPECT_EQ(tr("en", q.key), QString(q.en)) << q.key;
    }
    // The escape examples are backslash sequences, not control characters.
    EXPECT_TRUE(tr("en", "err_escape").endsWith(u"\\t, \\x0D"));
}

TEST(TextTables, HelpBodiesHoldOneParagraphPerLine)
{
    // Paragraph counts that hold for both languages, so a translation may not merge or split
    // paragraphs: the search text has 4 in Chinese and in English.
    const std::pair<const char*, int> bodies[] = {
        {"capture_help_workflow_body", 2}, {"capture_help_events_body", 2},
        {"capture_help_sources_body", 2},  {"capture_help_display_body", 3},
        {"capture_help_search_body", 4},   {"capture_help_timestamps_body", 3},
        {"capture_help_export_body", 4},   {"capture_help_integrity_body", 3},
    };
    for (const auto& [key, paragraphs] : bodies) {
        for (const char* lang : {"zh", "en"}) {
            // Empty parts are kept, so a trailing newline counts too: two paragraphs ending in a
            // newline split into 3 parts, not 2.
            const QStringList lines = tr(lang, key).split(u'\n');
            EXPECT_EQ(lines.size(), paragraphs) << key << " " << lang;
            // The count alone would accept a blank line standing in for a lost paragraph.
            for (const QString& line : lines)
                EXPECT_FALSE(line.trimmed().isEmpty()) << key << " " << lang;
        }
    }
}

// --- tr ----------------------------------------------------------------------

TEST(Tr, LooksUpTheLanguageAndFallsBackToChinese)
{
    EXPECT_EQ(tr("en", "mark_rx"), u"from device");
    EXPECT_EQ(tr("zh", "mark_rx"), u"设备发来");
    // Neither de nor the null string is a known language, so both read the Chinese table, as
    // strings() does for fr.
    EXPECT_EQ(tr("de", "mark_rx"), u"设备发来");
    EXPECT_EQ(tr(QString(), "mark_tx"), u"用户发出");
}

TEST(Tr, UnknownKeyGivesTheKey)
{
    // A lookup that finds nothing returns the key instead of an empty text, with or without values
    // to fill in. explain has to allow for this when it meets an unknown code.
    EXPECT_EQ(tr("en", "no_such_key"), u"no_such_key");
    EXPECT_EQ(tr("zh", "no_such_key", {{"n", "5"}}), u"no_such_key");
    // The null key is its own result as well; QString compares null and empty as equal, so either
    // would pass.
    EXPECT_EQ(tr("en", QString()), QString());
}

TEST(Tr, FillsNamedValues)
{
    struct Case {
        const char* lang;
        const char* key;
        // Name and value pairs. An empty value is still a value: task_id set to nothing below
        // leaves two blanks between "task" and the dot, whereas a missing name would leave
        // {task_id} standing.
        TextArgs args;
        const char* expected;
    };
    // The link_lost case with {reason} as the port rules out filling in one name after another
    // over the whole text: port first and then reason would give "gone disconnected: gone".
    const Case cases[] = {
        // Without values the text comes back as it is, braces included.
        {"zh", "bytes", {}, "{n} 字节"},
        {"en", "bytes", {{"n", "5"}}, "5 bytes"},
        {"zh", "bytes", {{"n", "5"}}, "5 字节"},
        // Values the text does not use are ignored.
        {"en", "bytes", {{"unused", "x"}, {"n", "7"}}, "7 bytes"},
        {"en", "mark_rx", {{"n", "7"}}, "from device"},
        // A placeholder without a value stays.
        {"en", "link_lost", {{"port", "COM3"}}, "COM3 disconnected: {reason}"},
        // Values are inserted as they are: braces in them are not expanded again.
        {"en", "link_lost", {{"port", "{reason}"}, {"reason", "gone"}}, "{reason} disconnected: gone"},
        {"en", "save_failed", {{"reason", "a {b} c"}}, "Could not save the workspace: a {b} c"},
        // The first value of a name counts.
        {"en", "bytes", {{"n", "1"}, {"n", "2"}}, "1 bytes"},
        {"en",
         "capture_agent_series_detail",
         {{"state", "Completed"}, {"task_id", ""}, {"confirmed", "3"}, {"count", "4"}, {"skipped", "0"}},
         "State: Completed · task  · written 3/4 · skipped 0"},
        {"zh", "app_instance_title", {{"number", "2"}}, "Norvane · 实例 2"},
        {"en", "zoom_reset", {{"size", "11"}}, "Reset font size (11pt)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tr(c.lang, c.key, c.args), QString(c.expected)) << c.lang << " " << c.key;
}

// --- capture_reason ------------------------------------------------------------

TEST(CaptureReason, TranslatesCodesAndTheirChineseTexts)
{
    // The Chinese text is written out here, and the English one is read through tr and then
    // checked against its literal, so the three calls that follow are tied to fixed wording.
    const QString overflow = "采集积压达到上限，采集已中断；串口通信未因采集主动停止";
    const QString english = tr("en", "capture_reason_queue_overflow");
    EXPECT_EQ(english, u"Capture backlog limit reached; "
                       u"capture stopped while serial communication continued");
    EXPECT_EQ(capture_reason("en", "queue_overflow"), english);
    // The Chinese sentence works as input just like the code, so a reason held as finished text
    // can still be shown in English.
    EXPECT_EQ(capture_reason("en", overflow), english);
    EXPECT_EQ(capture_reason("zh", "queue_overflow"), overflow);

    for (const CaptureReasonKey& reason : CAPTURE_REASON_KEYS) {
        const QString key = reason.key;
        const QString chinese = tr("zh", key);
        for (const char* lang : {"zh", "en"}) {
            EXPECT_EQ(capture_reason(lang, reason.code), tr(lang, key)) << reason.key;
            // For zh the sentence comes back as it went in; for en it has to be recognized first,
            // as an unrecognized one would stay Chinese.
            EXPECT_EQ(capture_reason(lang, chinese), tr(lang, key)) << reason.key;
        }
        // Needed for the check above to mean anything: were both texts the same, an input merely
        // passed through would look translated.
        EXPECT_NE(tr("en", key), chinese) << reason.key;
    }
}

// Matching is exact: case counts, blanks are not trimmed, and an English text is not recognized
// although the Chinese ones are. Asking for zh makes a wrong match visible, since it would turn
// the input into Chinese text.
TEST(CaptureReason, LeavesOtherReasonsUnchanged)
{
    // Device and system errors, English texts and near misses of the codes.
    for (const char* reason : {"Access is denied.", "", "Stopped by user", "USER_STOP", " user_stop"})
        EXPECT_EQ(capture_reason("zh", reason), QString(reason));
}

// --- explain -------------------------------------------------------------------

struct FakeResult {
    // explain accepts this type although it is local to the test, so it works from members of
    // these names rather than from a particular class. A default object is a failure without a
    // code.
    bool ok = false;
    QString code;
    QString extra;
};

// extra holds field names joined by commas, and each is replaced by its field_ label: port becomes
// 端口 or Port. The joined labels then fill {items} of err_missing, separated by 、 for zh and by a
// comma and a blank for en and fr.
TEST(Explain, MissingListsTheFieldLabels)
{
    struct Case {
        const char* lang;
        const char* extra;
        const char* expected;
    };
    const Case cases[] = {
        {"zh", "name,port", "缺少：名称、端口"},
        {"en", "name,port", "Missing: Name, Port"},
        {"en", "port", "Missing: Port"},
        {"en", "name,port,window", "Missing: Name, Port, Window"},
        {"zh", "name,,window", "缺少：名称、显示窗口"},  // empty names are skipped
        {"en", "", "Missing: "},
        // Another language reads the Chinese labels but joins them the English way.
        {"fr", "name,port", "缺少：名称, 端口"},
    };
    for (const Case& c : cases) {
        const FakeResult result{false, "missing", c.extra};
        EXPECT_EQ(explain(c.lang, result), QString(c.expected)) << c.lang << " " << c.extra;
    }
}

TEST(Explain, CodesGiveTheirMessages)
{
    const QString en = "en";
    // ok is decisive: a success gives an empty string even when extra holds s1 or the code is
    // dup_name.
    EXPECT_EQ(explain(en, FakeResult{true, QString(), "s1"}), QString());
    EXPECT_EQ(explain(en, FakeResult{true, "dup_name", QString()}), QString());
    EXPECT_EQ(explain(en, FakeResult{false, "dup_name", QString()}), u"Name already in use");
    EXPECT_EQ(explain("zh", FakeResult{false, "dup_name", QString()}), u"名称已被使用");
    // The tables have no err_foo, so the bare code is returned; tr on its own would hand back
    // err_foo.
    EXPECT_EQ(explain(en, FakeResult{false, "foo", QString()}), u"foo");
    // The hex message holds no placeholder, so the example does not show.
    EXPECT_EQ(explain(en, CodecError("hex"), HEX_EXAMPLE), u"Invalid hexadecimal format");
    // The form that takes ok, code, extra and example as separate arguments must agree with the
    // one for a CodecError.
    EXPECT_EQ(explain(en, false, "hex", QString(), HEX_EXAMPLE), u"Invalid hexadecimal format");
    EXPECT_EQ(explain(en, CodecError("escape")), tr(en, "err_escape"));
    EXPECT_EQ(explain(en, CodecError("foo")), u"foo");
}

// The 34 codes are the 35 keys of the err_ family without their prefix, except input_conversion,
// which is not in this list. A new failure code belongs here as well as in the family list.
TEST(Explain, EveryFailureCodeHasAMessage)
{
    // The failure codes of the workspace operations and of send-input conversion.
    const char* codes[] = {
        "missing",
        "bad_window",
        "dup_name",
        "bad_port",
        "bad_baud",
        "bad_data_bits",
        "bad_parity",
        "bad_stop",
        "bad_flow",
        "bad_codec",
        "bad_line",
        "bad_color",
        "bad_idle",
        "bad_repeat",
        "bad_log_mode",
        "port_in_use",
        "electrical_locked",
        "not_found",
        "connected_delete",
        "already",
        "not_target",
        "send_disabled",
        "not_connected",
        "window_limit",
        "empty_window_name",
        "last_window",
        "need_rebind",
        "bad_max_lines",
        "empty_name",
        "empty_body",
        "encode",
        "hex",
        "empty",
        "escape",
    };
    for (const char* code : codes) {
        for (const char* lang : {"zh", "en"}) {
            // "name" is passed as extra so that missing has a field to list; no other err_ text
            // has a placeholder.
            const QString message = explain(lang, false, code, "name");
            // Three ways a message could be absent: an empty result, the code handed back by
            // explain, or the err_ key handed back by tr.
            EXPECT_FALSE(message.isEmpty()) << code;
            EXPECT_NE(message, QString(code)) << code;
            EXPECT_NE(message, "err_" + QString(code)) << code;
        }
    }
}

}  // namespace
}  // namespace nv
