#pragma once
// The plain value types of the workspace and the option tables that bound a
// session's settings. Header-only on purpose: the record renderer of the
// stream layer reads these types without linking the workspace library.

#include "clock.h"
#include "json_form.h"
#include "stream/ansi.h"
#include "stream/framer.h"
#include "workspace/ring.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace nv {

// ---- Option tables ---------------------------------------------------------

// The baud rates a session may choose. Listed once, for the serial layer to
// pair each rate with its termios speed constant (B1200 for 1200).
#define NV_BAUD_RATES(X) \
    X(1200)              \
    X(2400)              \
    X(4800)              \
    X(9600)              \
    X(19200)             \
    X(38400)             \
    X(57600)             \
    X(115200)            \
    X(230400)            \
    X(460800)            \
    X(921600)            \
    X(1000000)           \
    X(2000000)
#define NV_BAUD_RATE_ITEM(rate) std::int64_t{rate},
inline constexpr std::array BAUD_RATES{NV_BAUD_RATES(NV_BAUD_RATE_ITEM)};
#undef NV_BAUD_RATE_ITEM
inline constexpr std::int64_t BAUD_DEFAULT = 115200;
static_assert(std::find(BAUD_RATES.begin(), BAUD_RATES.end(), BAUD_DEFAULT) != BAUD_RATES.end());
inline constexpr std::array<std::int64_t, 4> DATA_BITS{5, 6, 7, 8};
inline constexpr std::array<QLatin1StringView, 5> PARITY{QLatin1StringView("none"), QLatin1StringView("even"),
                                                         QLatin1StringView("odd"), QLatin1StringView("mark"),
                                                         QLatin1StringView("space")};
// Compared as numbers: 1 and 1.0 are the same setting.
inline constexpr std::array<double, 3> STOP_BITS{1.0, 1.5, 2.0};
inline constexpr std::array<QLatin1StringView, 3> FLOW{
    QLatin1StringView("none"), QLatin1StringView("hardware"), QLatin1StringView("software")};
// Receive, send and log character sets.
inline constexpr std::array<QLatin1StringView, 5> CODECS{
    QLatin1StringView("ascii"), QLatin1StringView("utf-8"), QLatin1StringView("utf-16"),
    QLatin1StringView("gbk"), QLatin1StringView("gb2312")};
// How received bytes are cut into lines.
inline constexpr std::array<QLatin1StringView, 4> LINE_MODES{
    QLatin1StringView("crlf"), QLatin1StringView("lf"), QLatin1StringView("cr"), QLatin1StringView("none")};
// The line ending appended to text sends.
inline constexpr std::array<QLatin1StringView, 4> APPEND_MODES{
    QLatin1StringView("crlf"), QLatin1StringView("lf"), QLatin1StringView("cr"), QLatin1StringView("none")};
// Session colours, exact upper-case text.
inline constexpr std::array<QLatin1StringView, 10> PALETTE{
    QLatin1StringView("#1B9E77"), QLatin1StringView("#1E88E5"), QLatin1StringView("#FB8C00"),
    QLatin1StringView("#E53935"), QLatin1StringView("#8E24AA"), QLatin1StringView("#00ACC1"),
    QLatin1StringView("#D81B60"), QLatin1StringView("#7CB342"), QLatin1StringView("#5E35B1"),
    QLatin1StringView("#F4511E")};
// One to ten, for window names; each numeral is one UTF-16 unit.
inline constexpr std::u16string_view WINDOW_NUMERALS = u"一二三四五六七八九十";
// The session keys a live link holds fixed.
inline constexpr std::array<std::string_view, 8> ELECTRICAL{"port",      "baud", "data_bits", "parity",
                                                            "stop_bits", "flow", "rts",       "dtr"};
inline constexpr int HISTORY_LIMIT = 200;
inline constexpr int CONTENT_FONT_DEFAULT = 11;
inline constexpr int CONTENT_FONT_MIN = 8;
inline constexpr int CONTENT_FONT_MAX = 32;
// The key that turns the mouse wheel into zoom.
inline constexpr std::array<QLatin1StringView, 4> ZOOM_MODIFIERS{
    QLatin1StringView("ctrl"), QLatin1StringView("alt"), QLatin1StringView("shift"),
    QLatin1StringView("off")};

inline constexpr int MAX_WINDOWS = 10;
inline constexpr int MAX_LINES_MIN = 500;
inline constexpr int MAX_LINES_MAX = 10240;
inline constexpr int MAX_LINES_DEFAULT = 2048;

// ---- Records ---------------------------------------------------------------

// One displayed block of received ("rx") or sent ("tx") bytes.
struct Record {
    std::int64_t id = 0;  // from 1, across all sessions, for the life of the instance
    QString session_id;
    QString window_id;  // the session's window when the record was made
    QString direction;  // "rx" or "tx"
    QByteArray raw;     // line break included
    int break_len = 0;
    WallTime when;  // first byte
    // Kept when the session is deleted, so the record still shows who it was.
    std::optional<QString> frozen_name;
    std::optional<QString> frozen_color;
    std::optional<QString> frozen_mark;
    std::optional<bool> utf16_be;  // null outside "utf-16"
    std::optional<std::int64_t> frame_id;
    int utf16_offset = 0;  // 1: raw starts with the second half of a unit
    std::optional<QString> codec;
    std::optional<WallTime> last_when;  // last byte
    std::optional<double> first_ms;     // monotonic ms of the first and last byte
    std::optional<double> last_ms;
    WallTime created_when;
    QString tx_status = QStringLiteral("complete");  // "partial", "cancelled", "unknown"
    std::optional<std::int64_t> request_id;
    std::optional<WallTime> queued_when;
    std::optional<WallTime> started_when;
    Style ansi_start;  // the style in force at the first byte
    // The session's display flags at creation, and again at its deletion.
    bool show_invisible = false;
    bool show_ansi = true;

    friend bool operator==(const Record&, const Record&) = default;
};

// ---- Results ---------------------------------------------------------------

// The outcome of an operation that can refuse; callers explain() it.
struct OpResult {
    bool ok = false;
    QString code;                 // snake_case error code; empty on success
    QString extra;                // the detail of an error, or the id an operation created
    std::vector<Record> records;  // records an operation produced (update_session)
};

inline OpResult ok(QString extra = {}) { return OpResult{true, {}, std::move(extra), {}}; }

inline OpResult err(QString code, QString extra = {})
{
    return OpResult{false, std::move(code), std::move(extra), {}};
}

// ---- Preferences -----------------------------------------------------------

struct Prefs {
    QString language = QStringLiteral("zh");
    QString theme = QStringLiteral("dark");
    QString font_family;     // content font
    QString ui_font_family;  // interface font
    QString zoom_modifier = QStringLiteral("ctrl");
    int reader_font_size = CONTENT_FONT_DEFAULT;
    bool direction_badges = true;
    QString time_format = QStringLiteral("%t.%N");
    int max_lines = MAX_LINES_DEFAULT;  // records kept per display window
    bool always_on_top = false;
    bool sidebar_collapsed = false;
    Json geometry = nullptr;  // [x, y, width, height] of the main window, kept as stored
    int rail_width = 260;
    QString reduce_motion = QStringLiteral("system");  // "reduce", "full"
    std::optional<std::int64_t> macro_group_width;
    std::optional<std::int64_t> macro_string_width;
    QString capture_dir;
};

// ---- String groups ---------------------------------------------------------

struct Macro {
    QString name;  // stripped, never empty
    QString body;  // as entered, never blank
    friend bool operator==(const Macro&, const Macro&) = default;
};

struct MacroGroup {
    QString name;  // stripped, never empty
    std::vector<Macro> items;
    friend bool operator==(const MacroGroup&, const MacroGroup&) = default;
};

// ---- Display windows -------------------------------------------------------

struct ViewWindow {
    QString id;
    QString name;
    bool hex_view = false;
    bool autoscroll = true;
    bool show_time = true;
    bool hide_empty = false;
    QString wlog_dir;
    QString wlog_pattern = QStringLiteral("window_%Y%m%d_%h%M%s.txt");
    QString wlog_mode = QStringLiteral("append");
    QString wlog_codec = QStringLiteral("utf-8");
    bool wlog_on = false;
    // Run time, never saved.
    bool wlog_dropped = false;
    Ring<Record> records;  // oldest first
    std::int64_t last_removed_record_id = 0;
};

// ---- Sessions --------------------------------------------------------------

// ANSI style at the end of the last record of each direction; unset until
// a record of that direction was made.
struct AnsiStates {
    std::optional<Style> rx;
    std::optional<Style> tx;

    bool empty() const { return !rx && !tx; }
    void clear()
    {
        rx.reset();
        tx.reset();
    }
};

inline constexpr std::int64_t IDLE_MS_DEFAULT = 20;
inline constexpr auto LOG_PATTERN_DEFAULT = QLatin1StringView("log_%Y%m%d_%h%M%s.txt");

struct Session {
    // identity
    QString id;
    QString name;
    QString color;
    QString window_id;
    QString name_display = QStringLiteral("name");  // "port", "hide"
    // send switch, then the port (the electrical settings)
    bool send_enabled = true;
    QString port;
    std::int64_t baud = BAUD_DEFAULT;
    std::int64_t data_bits = 8;
    QString parity = QStringLiteral("none");
    double stop_bits = 1.0;
    QString flow = QStringLiteral("none");
    bool rts = true;
    bool dtr = true;
    // receive and display
    QString codec = QStringLiteral("utf-8");
    QString line_mode = QStringLiteral("crlf");
    bool idle = true;
    std::int64_t idle_ms = IDLE_MS_DEFAULT;
    bool show_invisible = false;
    bool show_ansi = true;
    QString mark_rx = QStringLiteral("设备发来");
    QString mark_tx = QStringLiteral("用户发出");
    bool frame_blank = false;
    // send
    bool escape = false;
    QString append = QStringLiteral("crlf");
    QString input_mode = QStringLiteral("text");  // "hex"
    QString draft;
    QStringList history;  // oldest first, at most HISTORY_LIMIT
    bool repeat = false;
    std::int64_t repeat_ms = 1000;
    // log
    QString log_dir;
    QString log_pattern = LOG_PATTERN_DEFAULT;
    QString log_mode = QStringLiteral("append");  // "overwrite"
    bool log_auto = false;
    bool log_prompt = false;
    QString log_codec = QStringLiteral("utf-8");
    bool log_time = true;
    bool log_ansi = false;
    // run time, never saved
    QString link_state = QStringLiteral("idle");  // "opening", "connected", "failed"
    QString fail_reason;
    bool ever_connected = false;
    std::optional<double> connected_at;  // monotonic seconds
    double elapsed_base = 0.0;           // seconds the last connection lasted
    std::int64_t rx_bytes = 0;
    std::int64_t tx_bytes = 0;
    bool log_dropped = false;
    LineFramer framer{QStringLiteral("crlf"), QStringLiteral("utf-8"), true,
                      static_cast<int>(IDLE_MS_DEFAULT)};
    std::optional<int> history_pos;
    AnsiStates ansi_states;

    // "connected" and "opening" hold the port.
    bool live() const
    {
        return link_state == QLatin1StringView("connected") || link_state == QLatin1StringView("opening");
    }
    bool connected() const { return link_state == QLatin1StringView("connected"); }

    // Brings the framer in line with the settings; a new character set drops
    // what the framer holds and restarts the styles.
    void sync_framer()
    {
        if (framer.encoding != codec) {
            framer.reset();
            ansi_states.clear();
        }
        framer.mode = line_mode;
        framer.encoding = codec;
        framer.idle = idle;
        framer.idle_ms = static_cast<int>(idle_ms);
    }
};

// ---- The 34 session config keys --------------------------------------------

// Forms, agents and the workspace document exchange a session as a mapping
// of these keys, in this order.
using ConfigMember =
    std::variant<QString Session::*, bool Session::*, std::int64_t Session::*, double Session::*>;

struct ConfigField {
    std::string_view key;
    ConfigMember member;
};

inline const std::array<ConfigField, 34> SESSION_CONFIG_FIELDS{{
    {"name", &Session::name},
    {"color", &Session::color},
    {"name_display", &Session::name_display},
    {"window_id", &Session::window_id},
    {"send_enabled", &Session::send_enabled},
    {"port", &Session::port},
    {"baud", &Session::baud},
    {"data_bits", &Session::data_bits},
    {"parity", &Session::parity},
    {"stop_bits", &Session::stop_bits},
    {"flow", &Session::flow},
    {"rts", &Session::rts},
    {"dtr", &Session::dtr},
    {"codec", &Session::codec},
    {"line_mode", &Session::line_mode},
    {"idle", &Session::idle},
    {"idle_ms", &Session::idle_ms},
    {"show_invisible", &Session::show_invisible},
    {"show_ansi", &Session::show_ansi},
    {"mark_rx", &Session::mark_rx},
    {"mark_tx", &Session::mark_tx},
    {"frame_blank", &Session::frame_blank},
    {"escape", &Session::escape},
    {"append", &Session::append},
    {"repeat", &Session::repeat},
    {"repeat_ms", &Session::repeat_ms},
    {"log_dir", &Session::log_dir},
    {"log_pattern", &Session::log_pattern},
    {"log_mode", &Session::log_mode},
    {"log_auto", &Session::log_auto},
    {"log_prompt", &Session::log_prompt},
    {"log_codec", &Session::log_codec},
    {"log_time", &Session::log_time},
    {"log_ansi", &Session::log_ansi},
}};

}  // namespace nv
