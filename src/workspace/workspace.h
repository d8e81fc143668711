#pragma once
// The in-memory workbench of one instance: preferences, display windows,
// sessions with their settings and link state, the records each window
// shows, and the string groups. GUI thread only; no locks, no ports, no threads.

#include "clock.h"
#include "json_form.h"
#include "workspace/types.h"

#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace nv {

// The first 12 lower-case hex digits of a random version-4 UUID.
QString new_id();

// A session as the mapping of its 34 config keys, in SESSION_CONFIG_FIELDS order.
Json config_fields(const Session& session);
// Writes the values of cleaned config fields into a session; keys that are
// absent or of another type leave the member as it is.
void set_config_fields(Session& session, const Json& fields);

// The fields of a session with its defaults, for a new session in `window_id`.
Json default_fields(const QString& window_id, const QString& port = {}, const QString& color = PALETTE[0]);

// The outcome of cleaning session fields: a failed result, or the complete
// cleaned mapping of the 34 keys.
struct CleanedFields {
    OpResult result;
    Json fields;
};

// What a write result adds to its sent record.
struct TxWrite {
    QString status = QStringLiteral("complete");  // "partial", "cancelled", "unknown"
    std::optional<std::int64_t> request_id{};
    std::optional<WallTime> queued_when{};
    std::optional<WallTime> started_when{};
};

// The string-group filters of the string menus.
QString normalize_macro_query(QStringView text);
bool macro_group_visible(QStringView name, QStringView query);
bool macro_item_visible(QStringView name, QStringView body, QStringView query);

class Workspace {
public:
    explicit Workspace(WallClock now = wall_now, MonoClock mono = monotonic_seconds);

    WallClock now;
    MonoClock mono;
    Prefs prefs;
    std::vector<ViewWindow> windows;  // tab order, at most MAX_WINDOWS
    std::vector<Session> sessions;    // rail order
    std::vector<MacroGroup> macro_groups;
    std::optional<QString> selected_session_id;  // the send target
    std::optional<QString> current_window_id;
    int next_window_ordinal = 0;  // position in WINDOW_NUMERALS of the next window name

    // Lookups; null for an unknown or empty id. Pointers are valid until the
    // next operation that adds or removes sessions or windows.
    Session* session(QStringView sid);
    const Session* session(QStringView sid) const;
    ViewWindow* window(QStringView wid);
    const ViewWindow* window(QStringView wid) const;

    // ---- windows and selection ----
    OpResult add_window();
    OpResult rename_window(QStringView wid, QStringView name);
    // `rebind` maps the ids of the sessions shown in the window to their new windows.
    OpResult close_window(QStringView wid, const QHash<QString, QString>& rebind = {});
    OpResult select_window(QStringView wid);
    OpResult select_session(QStringView sid);

    // ---- string groups, by position from 0 ----
    OpResult add_macro_group(QStringView name);
    OpResult update_macro_group(qsizetype index, QStringView name);
    OpResult delete_macro_group(qsizetype index);
    qsizetype macro_item_count() const;
    OpResult add_macro_item(qsizetype group_index, QStringView name, QStringView body);
    OpResult update_macro_item(qsizetype group_index, qsizetype item_index, QStringView name,
                               QStringView body);
    OpResult delete_macro_item(qsizetype group_index, qsizetype item_index);
    // The string groups of a workspace document, in the language of its preferences.
    static std::vector<MacroGroup> _load_macro_groups(const Json& data, const QString& language);

    // ---- sessions ----
    // Checks the fields as one whole against the sessions, windows and option
    // tables; `previous` is the session being updated, null for a new one.
    // `known_ports` null skips the port check. Changes nothing.
    CleanedFields clean_session_fields(const Json& fields, const Session* previous = nullptr,
                                       const std::optional<QSet<QString>>& known_ports = std::nullopt) const;
    OpResult add_session(const Json& fields, const std::optional<QSet<QString>>& known_ports = std::nullopt);
    OpResult update_session(QStringView sid, const Json& fields,
                            const std::optional<QSet<QString>>& known_ports = std::nullopt);
    OpResult delete_session(QStringView sid);
    OpResult validate_connect(QStringView sid) const;
    void mark_opening(QStringView sid);
    std::vector<Record> mark_connected(QStringView sid);
    void mark_failed(QStringView sid, const QString& reason);
    void mark_disconnected(QStringView sid);
    std::optional<double> duration_seconds(QStringView sid) const;
    OpResult can_send(QStringView sid, bool require_selected = true) const;

    // ---- records ----
    // Received bytes, with the monotonic ms of their arrival and their wall
    // time (null: the wall clock now).
    std::vector<Record> ingest(QStringView sid, QByteArrayView data, double now_ms,
                               std::optional<WallTime> observed_at = std::nullopt);
    // The same records, left in their window only (copies go to `made` when
    // given); the number made. A busy port's records then cost no copies.
    std::size_t receive(QStringView sid, QByteArrayView data, double now_ms,
                        std::optional<WallTime> observed_at = std::nullopt,
                        std::vector<Record>* made = nullptr);
    // Idle cuts of the connected sessions. `observed_until` holds, per session,
    // the monotonic ms its port has been observed up to; an idle cut never
    // runs ahead of it.
    std::vector<Record> poll(double now_ms, const QSet<QString>& skip_sids = {},
                             const QHash<QString, double>& observed_until = {});
    std::vector<Record> flush_session(QStringView sid);
    // Bytes that were written, with the write's result. Null for an unknown session.
    std::optional<Record> note_tx(QStringView sid, const QByteArray& raw, int break_len,
                                  std::optional<WallTime> observed_at = std::nullopt,
                                  std::optional<double> mono_seconds = std::nullopt,
                                  const std::optional<QString>& codec = std::nullopt,
                                  const TxWrite& write = {});
    OpResult set_max_lines(std::int64_t value);
    OpResult clear_window(QStringView wid);
    // The id of the last record made (0 before the first).
    std::int64_t last_record_id() const { return _seq; }

    // ---- history of sent texts ----
    void remember_history(QStringView sid, const QString& text);
    std::optional<QString> history_up(QStringView sid);
    std::optional<QString> history_down(QStringView sid);

    // ---- labels and text forms ----
    static QString shown_label(const Session& session);
    // Label and colour of a record, also after its session is gone.
    std::pair<QString, QString> display_name(const Record& record) const;
    QString direction_mark(const Record& record, const QString& fallback_rx = {},
                           const QString& fallback_tx = {}) const;
    bool is_hidden(const ViewWindow& window, const Record& record) const;
    std::optional<QString> window_log_line(const Record& record) const;
    std::optional<QString> log_line(const Record& record, const QString& mark_rx,
                                    const QString& mark_tx) const;
    QString export_text(QStringView wid, const QString& mark_rx, const QString& mark_tx) const;
    // Records of one session and direction ("rx", "tx") that are not hidden,
    // over all windows; incremental, so each record is rendered once per view setting.
    std::int64_t line_count(QStringView sid, QStringView direction);

private:
    // Everything a record is made from besides its session and direction.
    struct RecordSource {
        QByteArray raw;
        int break_len = 0;
        std::optional<bool> utf16_be;
        std::optional<std::int64_t> frame_id;
        int utf16_offset = 0;
        std::optional<WallTime> when;
        std::optional<WallTime> last_when;
        std::optional<double> first_ms;
        std::optional<double> last_ms;
        std::optional<QString> codec;
    };
    // The per-window state of line_count.
    struct LineCache {
        struct SessionKey {
            QString id;
            bool show_invisible = false;
            bool show_ansi = true;
            friend bool operator==(const SessionKey&, const SessionKey&) = default;
        };
        struct Key {
            bool hex_view = false;
            bool hide_empty = false;
            std::vector<SessionKey> sessions;
            friend bool operator==(const Key&, const Key&) = default;
        };
        struct Entry {
            std::int64_t record_id = 0;
            QString session_id;
            int direction = 0;
        };
        Key key;
        std::deque<Entry> visible;                           // the counted records, oldest first
        QHash<QString, std::array<std::int64_t, 2>> counts;  // per session: rx, tx
        std::int64_t newest_examined = 0;
    };

    // Fills a record in from `source`, whose bytes it swaps with its own;
    // `made` is its creation time.
    void make_record(Record& record, Session& session, bool tx, RecordSource& source, const WallTime& made);
    void store(const Record& record);
    Record& next_slot(ViewWindow& window) const;
    // Records of framed chunks into the session's window; copies to `made` when given.
    std::size_t received(Session& session, std::vector<Chunk>& chunks, std::vector<Record>* made);
    std::vector<Record> received(Session& session, std::vector<Chunk> chunks);
    void trim(ViewWindow& window) const;
    // Slots for a full window (without a line limit: for `arriving` more records).
    void reserve_records(ViewWindow& window, std::size_t arriving) const;
    // The lines a window keeps.
    std::size_t line_limit() const;
    void set_hold_controls(Session& session) const;
    LineCache::Key line_key(const ViewWindow& window) const;
    void refresh_line_cache(const ViewWindow& window, LineCache& cache) const;

    std::int64_t _seq = 0;        // id of the last record made
    std::vector<Chunk> _arrived;  // the chunks of one arrival; its storage is kept
    QHash<QString, LineCache> _line_cache;
};

// A new workspace with its first window, "窗口一", current.
Workspace fresh_workspace(WallClock now = wall_now, MonoClock mono = monotonic_seconds);

}  // namespace nv
