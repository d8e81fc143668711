// Sessions: cleaning their settings, adding, changing and deleting them, the
// guards of a live port, link states and the send check.

#include "text_rules.h"
#include "workspace/values.h"
#include "workspace/workspace.h"

#include <algorithm>
#include <type_traits>

namespace nv {

namespace {

// Linear search with plain ==, so text must match exactly: "#1b9e77" is not found in PALETTE,
// which holds "#1B9E77".
template <typename Table, typename Value>
bool one_of(const Table& table, const Value& value)
{
    return std::find(table.begin(), table.end(), value) != table.end();
}


constexpr std::array<QLatin1StringView, 3> NAME_DISPLAYS{QLatin1StringView("name"), QLatin1StringView("port"),
                                                         QLatin1StringView("hide")};
constexpr std::array<QLatin1StringView, 2> LOG_MODES{QLatin1StringView("append"),
                                                     QLatin1StringView("overwrite")};

OpResult refuse(const char* code, const QString& extra = {}) { return err(QString::fromLatin1(code), extra); }

}  // namespace

// ---- the 34 config keys ----------------------------------------------------

Json config_fields(const Session& session)
{
    // Walks the field table and follows each member pointer into the session, so a new row in
    // SESSION_CONFIG_FIELDS is exported without a change here.
    Json fields = Json::object();
    for (const ConfigField& field : SESSION_CONFIG_FIELDS) {
        std::visit(
            [&](auto member) {
                using Value = std::remove_cvref_t<decltype(session.*member)>;
                if constexpr (std::is_same_v<Value, QString>)
                    fields[std::string(field.key)] = utf8(session.*member);
                else
                    fields[std::string(field.key)] = session.*member;
            },
            field.member);
    }
    return fields;
}

// The reverse of config_fields. A value whose JSON type does not fit its member leaves that member
// as it was. Ranges and option tables are not tested here; add_session and update_session pass
// only what clean_session_fields has accepted.
void set_config_fields(Session& session, const Json& fields)
{
    for (const ConfigField& field : SESSION_CONFIG_FIELDS) {
        const Json& value = json_member(fields, field.key);
        std::visit(
            [&](auto member) {
                using Value = std::remove_cvref_t<decltype(session.*member)>;
                if constexpr (std::is_same_v<Value, QString>) {
                    if (value.is_string())
                        session.*member = from_utf8(value.get_ref<const std::string&>());
                } else if constexpr (std::is_same_v<Value, bool>) {
                    if (value.is_boolean())
                        session.*member = value.get<bool>();
                } else if constexpr (std::is_same_v<Value, std::int64_t>) {
                    if (const auto whole = whole_number(value))
                        session.*member = *whole;
                } else {
                    // A whole JSON number fits too: stop_bits given as 1 is stored as 1.0.
                    if (value.is_number() && !value.is_boolean())
                        session.*member = value.get<double>();
                }
            },
            field.member);
    }
}

// The defaults are the member initialisers of Session, so a default changed there also changes
// what new sessions start from.
Json default_fields(const QString& window_id, const QString& port, const QString& color)
{
    Session defaults;
    defaults.color = color;
    defaults.window_id = window_id;
    defaults.port = port;
    return config_fields(defaults);
}

// ---- cleaning --------------------------------------------------------------

CleanedFields Workspace::clean_session_fields(const Json& given, const Session* previous,
                                              const std::optional<QSet<QString>>& known_ports) const
{
    // A refusal carries empty fields, so callers must look at result.ok before they use the
    // fields.
    const auto fail = [](OpResult result) { return CleanedFields{std::move(result), {}}; };

    // Start from the session as it is, or from the defaults of its window.
    QString hint = json_text(json_member(given, "window_id"));
    if (hint.isEmpty() && previous)
        hint = previous->window_id;
    // The given keys are laid over a full set, so an update may send just what it changes:
    // {"baud": 9600} keeps the other 33 values. Those kept values go through the same checks below
    // as the new ones.
    Json fields = previous ? config_fields(*previous) : default_fields(hint);
    // Going by the table rather than by the given keys leaves unknown keys out of the result.
    for (const ConfigField& field : SESSION_CONFIG_FIELDS)
        if (given.is_object() && given.contains(field.key))
            fields[std::string(field.key)] = given[std::string(field.key)];
    // A new session that names no window at all is not "missing" one: it names
    // no existing window.
    const bool unbound = !previous && !(given.is_object() && given.contains("window_id"));
    const auto value = [&](std::string_view key) -> const Json& { return json_member(fields, key); };
    const auto text = [&](std::string_view key) { return json_text(value(key)); };

    Session cleaned;
    cleaned.name = strip(text("name"));
    cleaned.port = strip(text("port"));
    cleaned.window_id = unbound ? QString() : strip(text("window_id"));

    // All absent fields are gathered before refusing, so the caller can point at them together: no
    // name and no port gives the extra "name,port".
    QStringList missing;
    if (cleaned.name.isEmpty())
        missing << QStringLiteral("name");
    if (cleaned.port.isEmpty())
        missing << QStringLiteral("port");
    if (cleaned.window_id.isEmpty() && !unbound)
        missing << QStringLiteral("window");
    if (!missing.isEmpty())
        return fail(refuse("missing", missing.join(u',')));
    if (unbound || !window(cleaned.window_id))
        return fail(refuse("bad_window"));
    // The session being changed is told apart by address, so previous must point into sessions; a
    // copy would clash with its own name.
    const bool duplicate = std::any_of(sessions.begin(), sessions.end(), [&](const Session& s) {
        return &s != previous && s.name == cleaned.name;
    });
    if (duplicate)
        return fail(refuse("dup_name"));
    // Without a port list the port is not checked. With one, a session may still keep the port it
    // already has, even when that port is no longer listed, so its other settings stay editable.
    if (known_ports && !known_ports->contains(cleaned.port) && !(previous && previous->port == cleaned.port))
        return fail(refuse("bad_port"));

    // These five must convert to numbers before the tables can be searched. A failure in one of
    // them is reported as "bad_baud", whichever it was; a number outside its table or range gets
    // its own code further down.
    const auto baud = json_whole(value("baud"));
    const auto data_bits = json_whole(value("data_bits"));
    const auto idle_ms = json_whole(value("idle_ms"));
    const auto repeat_ms = json_whole(value("repeat_ms"));
    const auto stop_bits = json_number(value("stop_bits"));
    if (!baud || !data_bits || !idle_ms || !repeat_ms || !stop_bits)
        return fail(refuse("bad_baud"));
    cleaned.baud = *baud;
    cleaned.data_bits = *data_bits;
    cleaned.idle_ms = *idle_ms;
    cleaned.repeat_ms = *repeat_ms;
    cleaned.stop_bits = *stop_bits;
    cleaned.parity = text("parity");
    cleaned.flow = text("flow");
    cleaned.codec = text("codec");
    cleaned.log_codec = text("log_codec");
    cleaned.line_mode = text("line_mode");
    cleaned.append = text("append");
    cleaned.color = text("color");
    cleaned.log_mode = text("log_mode");
    cleaned.name_display = text("name_display");
    // An unknown display choice falls back to "name" instead of refusing the whole change.
    if (!one_of(NAME_DISPLAYS, cleaned.name_display))
        cleaned.name_display = QStringLiteral("name");

    // The first failing check decides the code.
    const std::pair<const char*, bool> checks[] = {
        {"bad_baud", one_of(BAUD_RATES, cleaned.baud)},
        {"bad_data_bits", one_of(DATA_BITS, cleaned.data_bits)},
        {"bad_parity", one_of(PARITY, cleaned.parity)},
        {"bad_stop", one_of(STOP_BITS, cleaned.stop_bits)},
        {"bad_flow", one_of(FLOW, cleaned.flow)},
        {"bad_codec", one_of(CODECS, cleaned.codec) && one_of(CODECS, cleaned.log_codec)},
        {"bad_line", one_of(LINE_MODES, cleaned.line_mode) && one_of(APPEND_MODES, cleaned.append)},
        {"bad_color", one_of(PALETTE, cleaned.color)},
        {"bad_idle", cleaned.idle_ms >= 0 && cleaned.idle_ms <= 60000},
        {"bad_repeat", cleaned.repeat_ms >= 10 && cleaned.repeat_ms <= 2147483647},
        {"bad_log_mode", one_of(LOG_MODES, cleaned.log_mode)},
    };
    // Limits are inclusive: idle_ms 60000 passes and 60001 gives "bad_idle"; repeat_ms 10 passes
    // and 9 gives "bad_repeat". The idle limit also keeps the value within int, to which
    // sync_framer narrows it.
    for (const auto& [code, passes] : checks)
        if (!passes)
            return fail(refuse(code));

    // Flags are found by their member type, so a new bool row in the table is copied without a
    // line of its own.
    for (const ConfigField& field : SESSION_CONFIG_FIELDS)
        if (const auto* flag = std::get_if<bool Session::*>(&field.member))
            cleaned.** flag = truthy(value(field.key));
    cleaned.mark_rx = strip(text("mark_rx"));
    cleaned.mark_tx = strip(text("mark_tx"));
    cleaned.log_dir = text("log_dir");
    cleaned.log_pattern = text("log_pattern");
    if (cleaned.log_pattern.isEmpty())
        cleaned.log_pattern = LOG_PATTERN_DEFAULT;
    // The result is rebuilt from cleaned, so it has each config key in its member's type. A new
    // text or number setting needs its own assignment above; otherwise the Session default would
    // silently replace what was given.
    return CleanedFields{ok(), config_fields(cleaned)};
}

// ---- adding, changing, deleting ----------------------------------------------

OpResult Workspace::add_session(const Json& fields, const std::optional<QSet<QString>>& known_ports)
{
    CleanedFields cleaned = clean_session_fields(fields, nullptr, known_ports);
    if (!cleaned.result.ok)
        return cleaned.result;
    Session added;
    added.id = new_id();
    set_config_fields(added, cleaned.fields);
    // The framer was built for the default settings; without this a "gbk" session would go on
    // cutting its input as "utf-8".
    added.sync_framer();
    sessions.push_back(std::move(added));
    // The id is read from the stored session because added has been moved from.
    return ok(sessions.back().id);
}

OpResult Workspace::update_session(QStringView sid, const Json& fields,
                                   const std::optional<QSet<QString>>& known_ports)
{
    // Every refusal comes before the first change, so a refused update leaves the session as it
    // was.
    Session* target = session(sid);
    if (!target)
        return refuse("not_found");
    CleanedFields cleaned = clean_session_fields(fields, target, known_ports);
    if (!cleaned.result.ok)
        return cleaned.result;

    const QString port = json_text(json_member(cleaned.fields, "port"));
    // Only live sessions hold a port, so idle ones may share it. The test also runs when the port
    // itself is not being changed.
    const bool port_taken = std::any_of(sessions.begin(), sessions.end(), [&](const Session& s) {
        return &s != target && s.port == port && s.live();
    });
    if (port_taken)
        return refuse("port_in_use");
    // The worker of an opening session is already bound to the old settings,
    // so they stay fixed from the start of opening, not only once connected.
    if (target->live()) {
        // Both sides come from config_fields, so equal settings have equal JSON and a form that
        // sends every key unchanged is not refused. Settings outside ELECTRICAL, such as the
        // colour or codec, may change on a live link.
        const Json current = config_fields(*target);
        const bool changed = std::any_of(ELECTRICAL.begin(), ELECTRICAL.end(), [&](auto key) {
            return json_member(current, key) != json_member(cleaned.fields, key);
        });
        if (changed)
            return refuse("electrical_locked");
    }

    OpResult result = ok();
    // Must run before the new settings are stored: sync_framer drops what the framer holds when
    // the codec changes, so pending bytes are first turned into records under the old one. The
    // caller gets those records in the result.
    if (target->codec != json_text(json_member(cleaned.fields, "codec")))
        result.records = flush_session(target->id);
    set_config_fields(*target, cleaned.fields);
    target->sync_framer();
    return result;
}

OpResult Workspace::delete_session(QStringView sid)
{
    const Session* target = session(sid);
    if (!target)
        return refuse("not_found");
    if (target->connected())
        return refuse("connected_delete");

    // Its records stay and must still show who they were.
    const QString label = shown_label(*target);
    // Every window is searched, since a session may have moved to another window after some of its
    // records were made.
    for (ViewWindow& w : windows) {
        for (Record& r : w.records) {
            if (r.session_id != target->id)
                continue;
            if (!r.frozen_name || r.frozen_name->isEmpty())
                r.frozen_name = label;
            if (!r.frozen_color || r.frozen_color->isEmpty())
                r.frozen_color = target->color;
            // Only an unset mark is filled in. A mark already frozen as empty text stays empty,
            // unlike an empty name or colour.
            if (!r.frozen_mark)
                r.frozen_mark = r.direction == u"tx" ? target->mark_tx : target->mark_rx;
            // The flags are overwritten in any case, so the records keep the display settings the
            // session had last.
            r.show_invisible = target->show_invisible;
            r.show_ansi = target->show_ansi;
        }
    }
    if (selected_session_id == target->id)
        selected_session_id.reset();
    // A copy of the id, because target points into sessions and removing an item shifts the others
    // while the ids are still being compared.
    const QString removed = target->id;
    std::erase_if(sessions, [&](const Session& s) { return s.id == removed; });
    return ok();
}

// Only a check: it reserves nothing. The port counts as held once mark_opening has made the
// session live, and from then on another session on that port gets "port_in_use".
OpResult Workspace::validate_connect(QStringView sid) const
{
    const Session* target = session(sid);
    if (!target)
        return refuse("not_found");
    if (target->live())
        return refuse("already");
    if (target->port.isEmpty())
        return refuse("missing", QStringLiteral("port"));
    const bool port_taken = std::any_of(sessions.begin(), sessions.end(), [&](const Session& s) {
        return &s != target && s.port == target->port && s.live();
    });
    if (port_taken)
        return refuse("port_in_use");
    if (!window(target->window_id))
        return refuse("bad_window");
    return ok();
}

// ---- link states -----------------------------------------------------------

namespace {

// The length of a connection that ends now.
void end_connection(Session& session, double now)
{
    // Reads the old link state, so callers must run this before they set a new one. Connected at
    // 100.0 and ended at 160.5 gives 60.5. An attempt that fails while opening was not connected
    // and leaves the length of the previous connection.
    if (session.connected() && session.connected_at)
        session.elapsed_base = std::max(0.0, now - *session.connected_at);
    session.connected_at.reset();
}

}  // namespace

// The earlier connection's length is left alone, so duration_seconds still reports it while the
// link opens. An unknown id is ignored here and in the other mark functions.
void Workspace::mark_opening(QStringView sid)
{
    if (Session* s = session(sid)) {
        s->link_state = QStringLiteral("opening");
        s->fail_reason.clear();
    }
}

std::vector<Record> Workspace::mark_connected(QStringView sid)
{
    if (Session* s = session(sid)) {
        s->link_state = QStringLiteral("connected");
        s->ansi_states.clear();  // styles restart with each connection
        s->fail_reason.clear();
        s->ever_connected = true;
        s->elapsed_base = 0.0;
        s->connected_at = mono();
    }
    return {};
}

void Workspace::mark_failed(QStringView sid, const QString& reason)
{
    if (Session* s = session(sid)) {
        end_connection(*s, mono());
        s->link_state = QStringLiteral("failed");
        s->fail_reason = reason;
    }
}

void Workspace::mark_disconnected(QStringView sid)
{
    // Repeating this on an idle session, or calling it after mark_failed, keeps the measured
    // length, but it does clear the failure reason.
    if (Session* s = session(sid)) {
        end_connection(*s, mono());
        s->link_state = QStringLiteral("idle");
        s->fail_reason.clear();
    }
}

// Null until the first connection, then the running time while connected and the fixed length of
// the last connection afterwards.
std::optional<double> Workspace::duration_seconds(QStringView sid) const
{
    const Session* s = session(sid);
    if (!s || !s->ever_connected)
        return std::nullopt;
    if (s->connected() && s->connected_at)
        return std::max(0.0, mono() - *s->connected_at);
    return std::max(0.0, s->elapsed_base);
}

OpResult Workspace::can_send(QStringView sid, bool require_selected) const
{
    // With nothing selected this is false, so require_selected then refuses every session. An
    // empty id is refused as "not_target" even when no selection is required.
    const bool selected = selected_session_id && *selected_session_id == sid;
    if (sid.isEmpty() || (require_selected && !selected))
        return refuse("not_target");
    const Session* s = session(sid);
    if (!s)
        return refuse("not_found");
    // Tested before the link, so a session that is both switched off and disconnected reports
    // "send_disabled".
    if (!s->send_enabled)
        return refuse("send_disabled");
    if (!s->connected())
        return refuse("not_connected");
    return ok();
}

}  // namespace nv
