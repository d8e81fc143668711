// The agent controller's dispatch, recording calls and the commands of
// sessions, connections, sends and the window.

#include "agent/agent_controller.h"

#include "agent/record_reads.h"
#include "capture/capture_write.h"
#include "i18n.h"
#include "pipe/agent_client.h"
#include "serial/serial_worker.h"
#include "text_rules.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QScopeGuard>
#include <QUuid>

#include <algorithm>
#include <string_view>

namespace nv {

namespace {

// ---- the command table -------------------------------------------------------

struct Param {
    const char* name;
    std::optional<Json> fallback;  // absent: the caller must give it
};

Param need(const char* name) { return {name, std::nullopt}; }
Param opt(const char* name, Json fallback) { return {name, std::move(fallback)}; }

// One command as execute runs it. params is both the list of accepted names and the source of
// defaults, so a handler may index args with each name listed there without testing for it.
// Indexing a const Json with a missing key is undefined, so a handler that reads a new argument
// needs its entry first.
struct CommandSpec {
    std::string_view name;
    std::vector<Param> params;
    Json (AgentController::*run)(const Json& args);
};

using C = AgentController;

const std::vector<CommandSpec>& command_table()
{
    // Built on the first call and kept until the program ends, so the pointers find_command hands
    // out stay valid. The create_session defaults are read from a fresh NewSession, the same
    // values ensure_session gets by setting only name and port.
    static const std::vector<CommandSpec> table{
        {"status", {}, &C::status},
        {"ports", {opt("fresh", false)}, &C::ports},
        {"get_session_config", {need("session_id")}, &C::get_session_config},
        {"update_session_config",
         {need("session_id"), need("changes"), need("expected_revision")},
         &C::update_session_config},
        {"ensure_session", {need("name"), need("port")}, &C::ensure_session},
        {"release_session", {need("session_id")}, &C::release_session},
        {"create_session",
         {need("name"), need("port"), opt("baud", NewSession{}.baud),
          opt("data_bits", NewSession{}.data_bits), opt("parity", NewSession{}.parity),
          opt("stop_bits", NewSession{}.stop_bits), opt("flow", NewSession{}.flow),
          opt("rts", NewSession{}.rts), opt("dtr", NewSession{}.dtr),
          opt("window_id", NewSession{}.window_id)},
         &C::create_session},
        {"connect", {need("session_id")}, &C::connect},
        {"disconnect", {need("session_id")}, &C::disconnect},
        {"send",
         {need("session_id"), need("text"), opt("mode", "text"), opt("exact_hex", false),
          opt("request_key", nullptr)},
         &C::send},
        {"send_status", {need("operation_id")}, &C::send_status},
        {"capture_start",
         {need("session_ids"), opt("direction", "all"), opt("path", nullptr)},
         &C::capture_start},
        {"capture_status", {}, &C::capture_status},
        {"capture_stop", {}, &C::capture_stop},
        {"start_send_series",
         {need("session_id"), need("text"), need("count"), need("interval_ms"), opt("mode", "text"),
          opt("exact_hex", false), opt("request_key", nullptr), opt("cadence", "confirmed")},
         &C::start_send_series},
        {"send_series_status", {need("task_id")}, &C::send_series_status},
        {"cancel_send_series", {need("task_id")}, &C::cancel_send_series},
        {"read_events",
         {opt("after_id", 0), opt("limit", 100), opt("session_id", nullptr), opt("direction", nullptr),
          opt("epoch", nullptr)},
         &C::read_events},
        {"read_diagnostic_events",
         {opt("after_id", 0), opt("limit", 100), opt("session_id", nullptr), opt("epoch", nullptr)},
         &C::read_diagnostic_events},
        {"read_records",
         {opt("after_id", 0), opt("limit", 100), opt("session_id", nullptr), opt("window_id", nullptr)},
         &C::read_records},
        {"read_record_range",
         {need("window_id"), need("record_id"), opt("field", "text"), opt("offset", 0), opt("length", 4096),
          opt("expected_view_key", nullptr)},
         &C::read_record_range},
        {"focus", {need("session_id")}, &C::focus},
        {"show", {}, &C::show},
        {"profile_flush", {}, &C::profile_flush},
        {"shutdown", {}, &C::shutdown},
    };
    return table;
}

const CommandSpec* find_command(const Json& command)
{
    if (!command.is_string())
        return nullptr;
    const auto& name = command.get_ref<const std::string&>();
    const auto& table = command_table();
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const CommandSpec& spec) { return spec.name == name; });
    return found == table.end() ? nullptr : &*found;
}

// Every parameter of the command present, defaults filled in. Throws
// ArgumentError for a name the command does not have or a missing one.
Json bind_arguments(const CommandSpec& spec, const Json& given)
{
    for (const auto& item : given.items()) {
        const bool known = std::any_of(spec.params.begin(), spec.params.end(),
                                       [&](const Param& p) { return item.key() == p.name; });
        if (!known)
            throw ArgumentError("unexpected argument: " + item.key());
    }
    Json bound = Json::object();
    // Presence decides, not value: an explicit null counts as given and replaces the default.
    // read_events with {"limit": 5} binds after_id 0, limit 5 and null for the rest, while
    // {"limit": null} leaves limit null instead of 100.
    for (const Param& param : spec.params) {
        if (given.contains(param.name))
            bound[param.name] = given[param.name];
        else if (param.fallback)
            bound[param.name] = *param.fallback;
        else
            throw ArgumentError(std::string("missing argument: ") + param.name);
    }
    return bound;
}

// ---- answers -------------------------------------------------------------------

Json failure(const char* code) { return {{"ok", false}, {"error", code}}; }

Json workspace_failure(const OpResult& result)
{
    return {{"ok", false}, {"error", utf8(result.code)}, {"detail", utf8(result.extra)}};
}

Json bad_arguments(const char* message)
{
    return {{"ok", false}, {"error", "bad_arguments"}, {"message", message}};
}

// `head` followed by the members of `tail`.
Json joined(Json head, const Json& tail)
{
    // On a shared key the value of tail wins. update_session_config relies on this to lay the
    // requested changes over the current config.
    for (const auto& item : tail.items())
        head[item.key()] = item.value();
    return head;
}

Json optional_json(const std::optional<QString>& text) { return text ? Json(utf8(*text)) : Json(); }

template <class Number>
Json optional_json(const std::optional<Number>& number)
{
    return number ? Json(*number) : Json();
}

QString random_hex_id() { return QUuid::createUuid().toString(QUuid::Id128); }

// A worker's generation, stamped the first time anyone asks.
QString stamp(SerialWorker& worker)
{
    // A stamp is not overwritten here, so two equal generations mean the same worker, and a
    // replaced worker shows up as a different value.
    if (worker._agent_generation.isEmpty())
        worker._agent_generation = random_hex_id();
    return worker._agent_generation;
}

QSet<QString> listed_device_names()
{
    QSet<QString> names;
    for (const DeviceEntry& entry : enumerate_devices())
        names.insert(entry.device);
    return names;
}

// The note of a disconnect that an agent asked for.
DiagnosticNote agent_request()
{
    DiagnosticNote note;
    note.code = QStringLiteral("agent_request");
    return note;
}

Workspace& workspace(AgentHost& host) { return host.state().ws; }

}  // namespace

// ---- life ------------------------------------------------------------------------

AgentController::AgentController(AgentHost* host) : port_probe(std::make_unique<PortProbe>()), _window(host)
{
    // Fires once, 500 ms after start(). The timer is also the context object of the connection, so
    // the slot cannot run once the timer, a member of this controller, is gone.
    _shutdown_timer.setSingleShot(true);
    _shutdown_timer.setInterval(500);
    _shutdown_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&_shutdown_timer, &QTimer::timeout, &_shutdown_timer, [this] {
        // No exception may leave the slot; the instance quits in any case.
        try {
            _window->_force_exit = true;
            _window->close();
        } catch (const std::exception& e) {
            qWarning("shutdown: closing the host failed: %s", e.what());
        }
        QCoreApplication::quit();
    });
}

AgentController::~AgentController() = default;

void AgentController::close() { port_probe->close(); }

// ---- dispatch --------------------------------------------------------------------

Json AgentController::execute(const Json& command, const Json& args)
{
    const Json given = truthy(args) ? args : Json::object();
    const CommandSpec* spec = find_command(command);
    if (!spec || !given.is_object())
        return failure("bad_command");
    // Whatever the command did or threw, the host it ran on looks at it.
    AgentHost& host = *_window;
    // The host is bound before the command runs because a command such as show may change _window.
    // That first host must therefore outlive the command. A refused command name returns above and
    // wakes nobody.
    const auto wake = qScopeGuard([&host] { host.command_ran(); });
    try {
        // Binding happens inside the try so that its ArgumentError is answered too. The library's
        // type_error does not derive from std::invalid_argument and needs its own handler; other
        // exceptions go on to the caller.
        return (this->*spec->run)(bind_arguments(*spec, given));
    } catch (const std::invalid_argument& e) {  // ArgumentError among them
        return bad_arguments(e.what());
    } catch (const Json::type_error& e) {
        return bad_arguments(e.what());
    }
}

// ---- recording calls -------------------------------------------------------------

void AgentController::record_rx(const QString& sid, const QByteArray& data,
                                const std::optional<WallTime>& when)
{
    journal.append(
        {sid, QStringLiteral("rx"), data, when, std::nullopt, std::nullopt, worker_generation(sid)});
}

void AgentController::record_tx(const QString& sid, const QByteArray& data, const SerialEvent& event)
{
    const std::optional<std::int64_t> request_id = event.request
                                                       ? std::optional<std::int64_t>(event.request->id)
                                                       : std::nullopt;
    // The journal entry comes first, then the queued operation with this request id is settled. A
    // write without a request settles nothing, but the series accounting still gets the event.
    journal.append({sid, QStringLiteral("tx"), data, event.when, request_id, event.status, std::nullopt});
    if (request_id)
        _settle_operations(sid, *request_id, event, data.size());
    _account_fixed_series(sid, event);
}

void AgentController::_settle_operations(const QString& sid, std::int64_t request_id,
                                         const SerialEvent& event, std::int64_t written)
{
    const std::optional<QString> generation = worker_generation(sid);
    // The generation is part of the match so that an event of a replacement worker cannot settle a
    // write handed to the one before it. Only queued entries change, so an operation that has a
    // result, or was given up as unknown, keeps it.
    for (SendOperation& operation : operations) {
        if (operation.status == u"queued" && operation.session_id == sid
            && operation.worker_generation == generation && operation.request_id == request_id) {
            operation.status = event.status;
            operation.written_bytes = written;
        }
    }
}

Json AgentController::record_diagnostic(const std::optional<QString>& sid, const QString& kind,
                                        const DiagnosticNote& note)
{
    std::optional<QString> generation;
    // A note that names its worker gets that worker's generation, even if the session has another
    // one by now; only without a named worker does the session's current one decide. A worker that
    // is neither in the map nor stamped leaves the generation empty.
    if (note.worker) {
        // Stamp through the map's own pointer; a released worker keeps what it had.
        for (const auto& [id, worker] : _window->state().workers.snapshot())
            if (worker == note.worker)
                generation = stamp(*worker);
        if (!generation && !note.worker->_agent_generation.isEmpty())
            generation = note.worker->_agent_generation;
    } else if (sid) {
        generation = worker_generation(*sid);
    }
    return diagnostics.append({sid, kind, note.when, generation, note.code, note.reason, note.details});
}

void AgentController::forget_agent_owned(QStringView sid) { agent_owned_sessions.remove(sid.toString()); }

std::optional<QString> AgentController::worker_generation(QStringView sid) const
{
    // Asking has an effect: a worker with no stamp yet gets one here. A session without a worker
    // gives nullopt, which differs from every stamp.
    SerialProcessWorker* worker = _window->state().workers.find(sid);
    if (!worker)
        return std::nullopt;
    return stamp(*worker);
}

Json AgentController::_session_config(const Session& session) const
{
    // The revision is the first 16 hex digits, 64 bits, of the SHA-256 of the config with its keys
    // sorted, so equal configs give equal revisions whatever order their fields were added in. The
    // id and link state beside it are not added to the hashed text.
    const Json config = _window->fields_of(session);
    const QByteArray text = QByteArray::fromStdString(dump_line_sorted(config));
    const QByteArray digest = QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
    return {{"session_id", utf8(session.id)},
            {"state", utf8(session.link_state)},
            {"config", config},
            {"revision", digest.left(16).toStdString()}};
}

bool AgentController::has_background_work() const
{
    // An owned session counts only while it is live, and an id whose session was deleted is
    // skipped, so a stale entry in agent_owned_sessions does not keep this true. A capture counts
    // until its done flag is set.
    const Workspace& ws = workspace(*_window);
    const bool owned_live = std::any_of(agent_owned_sessions.begin(), agent_owned_sessions.end(),
                                        [&](const QString& sid) {
                                            const Session* session = ws.session(sid);
                                            return session && session->live();
                                        });
    const bool capturing = agent_capture_task && !agent_capture_task->done().is_set();
    return owned_live || capturing || _series_background_work();
}

// ---- status and ports ------------------------------------------------------------

Json AgentController::status(const Json&)
{
    const Workspace& ws = workspace(*_window);
    Json sessions = Json::array();
    for (const Session& s : ws.sessions)
        sessions.push_back({{"id", utf8(s.id)},
                            {"name", utf8(s.name)},
                            {"port", utf8(s.port)},
                            {"baud", s.baud},
                            {"state", utf8(s.link_state)},
                            {"reason", utf8(s.fail_reason)},
                            {"rx_bytes", s.rx_bytes},
                            {"tx_bytes", s.tx_bytes},
                            {"window_id", utf8(s.window_id)}});
    // The two latest ids and their epochs correspond to the after_id and epoch arguments of the
    // event reads, so a caller can take them as a starting point. A minimized window is reported
    // as not visible, although isVisible() alone can still be true for it.
    return {{"ok", true},
            {"epoch", utf8(journal.epoch())},
            {"latest_event_id", journal.latest_id()},
            {"diagnostic_epoch", utf8(diagnostics.epoch())},
            {"latest_diagnostic_id", diagnostics.latest_id()},
            {"process_id", QCoreApplication::applicationPid()},
            {"run_mode", _window->is_background() ? "background" : "gui_attached"},
            {"visible", _window->isVisible() && !_window->isMinimized()},
            {"minimized", _window->isMinimized()},
            {"active_window", _window->isActiveWindow()},
            {"desktop", desktop_context()},
            {"selected_session_id", optional_json(ws.selected_session_id)},
            {"sessions", std::move(sessions)}};
}

Json AgentController::ports(const Json& args)
{
    const bool fresh = truthy(args["fresh"]);
    const std::vector<PortInfo> listed = list_ports();
    HostState& state = _window->state();
    // The probe covers the same list the rows are built from, and its results are merged into the
    // host's port_cache, where later calls without fresh can use them. Cache entries the scan did
    // not return stay. Without fresh nothing is probed here and the states come from ours and the
    // cache as they are.
    if (fresh) {
        std::vector<DeviceEntry> devices;
        for (const PortInfo& port : listed)
            devices.push_back({port.device, port.description});
        const PortStates found = port_probe->scan(devices, state.ours);
        for (auto it = found.begin(); it != found.end(); ++it)
            state.port_cache.insert(it.key(), it.value());
    }
    Json rows = Json::array();
    for (const PortInfo& port : listed)
        rows.push_back({{"port", utf8(port.device)},
                        {"description", utf8(port.description)},
                        {"state", utf8(state_text(state_of(port.device, state.ours, state.port_cache)))},
                        {"vid", optional_json(port.vid)},
                        {"pid", optional_json(port.pid)},
                        {"serial_number", optional_json(port.serial_number)},
                        {"location", optional_json(port.location)}});
    return {{"ok", true},
            {"observed_at", utf8(iso_with_offset(wall_now(), Fraction::when_nonzero))},
            {"fresh_probe", fresh},
            {"ports", std::move(rows)}};
}

// ---- session configuration -------------------------------------------------------

Json AgentController::get_session_config(const Json& args)
{
    const Session* session = workspace(*_window).session(text_arg(args, "session_id"));
    if (!session)
        return failure("not_found");
    return joined({{"ok", true}}, _session_config(*session));
}

Json AgentController::update_session_config(const Json& args)
{
    const QString sid = text_arg(args, "session_id");
    const Session* session = workspace(*_window).session(sid);
    if (!session)
        return failure("not_found");
    const Json& changes = args["changes"];
    const auto editable = [](const std::string& key) {
        return std::any_of(CONFIG_EDITABLE.begin(), CONFIG_EDITABLE.end(),
                           [&](std::string_view name) { return key == name; });
    };
    // An empty object is refused as well. For changes that are not an object the flag is already
    // false, so the loop does not test their keys. One field outside CONFIG_EDITABLE refuses the
    // whole update, before anything is applied.
    bool changes_ok = changes.is_object() && !changes.empty();
    for (const auto& item : changes.items())
        changes_ok = changes_ok && editable(item.key());
    if (!changes_ok)
        return failure("bad_config_fields");
    // The caller must name the revision it last read. If the config has changed since, the two
    // differ and the answer carries the current config with its revision, so the caller can redo
    // its changes on that instead of overwriting another edit.
    const Json current = _session_config(*session);
    if (args["expected_revision"] != current["revision"])
        return {{"ok", false}, {"error", "stale_config"}, {"current", current}};
    if (_window->visible_editor_session() == sid)
        return failure("editor_open");

    // A full set of fields is passed on: {"baud": 9600, "rts": true} with the change {"baud":
    // 115200} becomes {"baud": 115200, "rts": true}.
    const Json fields = joined(current["config"], changes);
    const std::optional<OpResult> result = _window->apply_session_fields(sid, fields);
    if (!result)
        return failure("sync_failed");
    if (!result->ok)
        return workspace_failure(*result);
    // Looked up again because applying the fields may change the session list and leave the
    // earlier pointer stale. The answer carries the new revision, ready for the next update.
    session = workspace(*_window).session(sid);
    if (!session)
        return failure("not_found");
    return joined({{"ok", true}}, _session_config(*session));
}

// ---- creating and releasing sessions ------------------------------------------------

Json AgentController::ensure_session(const Json& args)
{
    // The types are checked by hand, so a wrong one gives "bad_arguments" without the message
    // text_arg would supply. Only the name is stripped; the port is compared and stored as given.
    const Json& name = args["name"];
    const Json& port = args["port"];
    if (!name.is_string() || !port.is_string())
        return failure("bad_arguments");
    const QString wanted = strip(from_utf8(name.get_ref<const std::string&>()));
    if (wanted.isEmpty())
        return failure("bad_arguments");
    const QString port_text = from_utf8(port.get_ref<const std::string&>());

    const Workspace& ws = workspace(*_window);
    // The name is the key: a second call with the same name and port finds the session and answers
    // created false, while the same name on another port is a conflict and changes nothing.
    // Finding a session does not add it to created_sessions.
    const auto found = std::find_if(ws.sessions.begin(), ws.sessions.end(),
                                    [&](const Session& s) { return s.name == wanted; });
    if (found != ws.sessions.end()) {
        if (found->port != port_text)
            return {{"ok", false},
                    {"error", "name_conflict"},
                    {"session_id", utf8(found->id)},
                    {"existing_port", utf8(found->port)}};
        return joined({{"ok", true}, {"created", false}}, _session_config(*found));
    }

    const OpResult added = _add_session({.name = utf8(wanted), .port = port});
    if (!added.ok)
        return workspace_failure(added);
    // On success extra holds the id of the new session. Entering it in created_sessions is what
    // later lets release_session delete it.
    const QString sid = added.extra;
    created_sessions.insert(sid);
    const Session* made = workspace(*_window).session(sid);
    return _saved(joined({{"ok", true}, {"created", true}}, _session_config(*made)));
}

Json AgentController::create_session(const Json& args)
{
    // The values go on as the JSON they arrived in, and the result of the add decides whether they
    // are accepted. Unlike ensure_session, this does not look for a session of the same name first
    // and leaves created_sessions alone, so by itself it does not make the session releasable.
    const OpResult added = _add_session({args["name"], args["port"], args["baud"], args["data_bits"],
                                         args["parity"], args["stop_bits"], args["flow"], args["rts"],
                                         args["dtr"], args["window_id"]});
    if (!added.ok)
        return workspace_failure(added);
    return _saved({{"ok", true}, {"session_id", utf8(added.extra)}});
}

OpResult AgentController::_add_session(const NewSession& wanted)
{
    Workspace& ws = workspace(*_window);
    // The fallback below needs at least one window: it takes windows.front() when no current
    // window is set or its id finds nothing. A truthy window id from the caller is used as it
    // stands.
    if (ws.windows.empty())
        ws.add_window();
    Json window_id = wanted.window_id;
    if (!truthy(window_id)) {
        const ViewWindow* current = ws.current_window_id ? ws.window(*ws.current_window_id) : nullptr;
        window_id = utf8(current ? current->id : ws.windows.front().id);
    }

    const QString& lang = _window->state().lang;
    // The count before the add picks the colour, so it wraps round: with as many sessions as
    // colours the index is 0 again.
    const QString color = PALETTE[ws.sessions.size() % PALETTE.size()];
    // Starts from a default record, so a field not set below keeps its default. Name and port are
    // passed empty because the caller's values overwrite them.
    Json fields = default_fields(QString(), QString(), color);
    fields["window_id"] = window_id;
    fields["mark_rx"] = utf8(tr(lang, QStringLiteral("mark_rx")));
    fields["mark_tx"] = utf8(tr(lang, QStringLiteral("mark_tx")));
    fields["name"] = wanted.name;
    fields["port"] = wanted.port;
    fields["baud"] = wanted.baud;
    fields["data_bits"] = wanted.data_bits;
    fields["parity"] = wanted.parity;
    fields["stop_bits"] = wanted.stop_bits;
    fields["flow"] = wanted.flow;
    fields["rts"] = wanted.rts;
    fields["dtr"] = wanted.dtr;

    // The devices are listed afresh for each add. A refusal returns before the rebuilds, so rows
    // and tabs are redone only when a session was added.
    const OpResult result = ws.add_session(fields, listed_device_names());
    if (!result.ok)
        return result;
    _window->rebuild_rows();
    _window->rebuild_tabs();
    return result;
}

Json AgentController::_saved(Json answer)
{
    // The change is made whether or not it reached the disk: the answer stays
    // a success, and says why the workspace file is behind.
    try {
        _window->save_workspace();
    } catch (const Error& error) {
        answer["save_error"] = utf8(error.text());
    }
    return answer;
}

Json AgentController::release_session(const Json& args)
{
    const QString sid = text_arg(args, "session_id");
    if (!created_sessions.contains(sid))
        return failure("not_agent_created");

    // A connected session is the workspace's to refuse: releasing it must not
    // cut a link the agent still relies on. A session still opening (or whose
    // worker lingers) has its worker ended first, so that none runs on for a
    // session that is gone; one already stopping is left to the engine.
    HostState& state = _window->state();
    const Session* session = state.ws.session(sid);
    // An opening session is live but not connected, so this is true; one that is not live needs a
    // worker left in the map. A connected session gives false, as does an id whose session is
    // gone, and both go straight to delete_session.
    const bool holds_link = session && !session->connected()
                            && (session->live() || state.workers.contains(sid));
    if (holds_link && !state.stopping.contains(sid)) {
        // Recorded first, because record_diagnostic takes the generation from the session's
        // current worker, which may be gone after _disconnect.
        record_diagnostic(sid, QStringLiteral("disconnect_requested"), agent_request());
        _window->_disconnect(sid);
    }
    // A refusal returns before the two sets are touched, so the id stays releasable and the call
    // can be repeated.
    const OpResult result = workspace(*_window).delete_session(sid);
    if (!result.ok)
        return workspace_failure(result);
    created_sessions.remove(sid);
    agent_owned_sessions.remove(sid);
    _window->rebuild_rows();
    _window->rebuild_tabs();
    _window->save_workspace();
    return {{"ok", true}, {"session_id", utf8(sid)}, {"released", true}};
}

// ---- connecting ----------------------------------------------------------------

Json AgentController::connect(const Json& args)
{
    const QString sid = text_arg(args, "session_id");
    const Session* session = workspace(*_window).session(sid);
    if (!session)
        return failure("not_found");
    // A session that is already live is answered as it is and not entered in agent_owned_sessions,
    // so a link opened elsewhere does not count as the agent's background work.
    if (session->live())
        return {{"ok", true}, {"state", utf8(session->link_state)}};
    if (_window->state().stopping.contains(sid))
        return failure("stopping");
    const OpResult valid = workspace(*_window).validate_connect(sid);
    if (!valid.ok)
        return workspace_failure(valid);

    // Reached only by a session that is neither live nor stopping and that passed validation, so
    // the toggle here means opening.
    _window->toggle_connect(sid);
    session = workspace(*_window).session(sid);
    if (!session)
        return failure("not_found");
    // An attempt that did not leave the session live is not owned. The answer is still ok, so a
    // caller must read state to learn what became of the link.
    if (session->live())
        agent_owned_sessions.insert(sid);
    return {{"ok", true}, {"state", utf8(session->link_state)}};
}

Json AgentController::disconnect(const Json& args)
{
    const QString sid = text_arg(args, "session_id");
    const Session* session = workspace(*_window).session(sid);
    if (!session)
        return failure("not_found");
    // Noted only when there is a link to end, and before _disconnect so that the worker's
    // generation can still be read. The disconnect itself also runs for a session that is not
    // live.
    if (session->live())
        record_diagnostic(sid, QStringLiteral("disconnect_requested"), agent_request());
    _window->_disconnect(sid);
    agent_owned_sessions.remove(sid);
    // Looked up again after the disconnect, and reported as idle if the session no longer exists.
    session = workspace(*_window).session(sid);
    return {{"ok", true},
            {"state", session ? utf8(session->link_state) : "idle"},
            {"stopping", _window->state().stopping.contains(sid)}};
}

// ---- sends -----------------------------------------------------------------------

namespace {

Json operation_answer(const SendOperation& operation, bool deduplicated)
{
    return {{"ok", true},
            {"operation_id", utf8(operation.id)},
            {"request_id", operation.request_id},
            {"status", utf8(operation.status)},
            {"queued_bytes", operation.queued_bytes},
            {"queued_hex", utf8(operation.queued_hex)},
            {"deduplicated", deduplicated}};
}

// exact_hex may be true only in hex mode. The string test must come before the length, because
// get_ref throws on another type. Length is counted in code points: an emoji that takes two units
// in a QString counts as one.
bool valid_send_input(const Json& text, const Json& mode, const Json& exact_hex)
{
    if (mode != "text" && mode != "hex")
        return false;
    if (!exact_hex.is_boolean() || (exact_hex == true && mode != "hex"))
        return false;
    return text.is_string()
           && code_point_length(from_utf8(text.get_ref<const std::string&>())) <= MAX_SEND_TEXT;
}

}  // namespace

Json AgentController::send(const Json& args)
{
    const QString sid = text_arg(args, "session_id");
    const Json& text = args["text"];
    const Json& mode = args["mode"];
    const Json& exact_hex = args["exact_hex"];
    if (!valid_send_input(text, mode, exact_hex))
        return failure("bad_input");

    std::optional<QString> key;
    // Holds the values that decide what is sent. A known key must come with the same fingerprint:
    // "k1" with text "A" twice queues one write and answers the second call with deduplicated
    // true, while "k1" with "B" is a conflict.
    const Json fingerprint = Json::array({utf8(sid), text, mode, exact_hex});
    // Null means no key, and a repeated call then queues a second write.
    if (const Json& given = args["request_key"]; !given.is_null()) {
        if (!given.is_string())
            return failure("bad_request_key");
        key = from_utf8(given.get_ref<const std::string&>());
        const qsizetype length = code_point_length(*key);
        if (length < 1 || length > 128)
            return failure("bad_request_key");
        if (const auto known = request_keys.find(*key); known != request_keys.end()) {
            if (known->second.first != fingerprint)
                return failure("request_key_conflict");
            const auto stored = std::find_if(
                operations.begin(), operations.end(),
                [&](const SendOperation& op) { return op.id == known->second.second; });
            // A known key whose operation is no longer stored falls through and queues anew.
            if (stored != operations.end())
                return operation_answer(*stored, true);
        }
    }

    const SendRequest request{sid, from_utf8(text.get_ref<const std::string&>()),
                              from_utf8(mode.get_ref<const std::string&>()), exact_hex.get<bool>(), key};
    QString refusal;
    const SendOperation* operation = _queue_operation(request, fingerprint, refusal);
    // A refused send stores neither an operation nor its key, so the same key can be tried again.
    if (!operation)
        return {{"ok", false}, {"error", "send_rejected"}, {"message", utf8(refusal)}};
    return operation_answer(*operation, false);
}

SendOperation* AgentController::_queue_operation(const SendRequest& request, const Json& fingerprint,
                                                 QString& refusal)
{
    const SendOutcome outcome = _window->queue_send(request.session_id, request.text, request.mode, false,
                                                    false, request.exact_hex);
    if (!outcome.accepted) {
        refusal = outcome.message;
        return nullptr;
    }
    SendOperation operation;
    operation.id = random_hex_id();
    operation.session_id = request.session_id;
    operation.request_id = outcome.request_id.value_or(0);
    // Together with the session and request id this is what _settle_operations matches when the
    // write is reported.
    operation.worker_generation = worker_generation(request.session_id);
    operation.queued_bytes = outcome.bytes.size();
    operation.queued_hex = hex_pairs(outcome.bytes);
    operation.request_key = request.request_key;
    // Must come before the move below, since it still reads operation.id.
    if (request.request_key)
        request_keys[*request.request_key] = {fingerprint, operation.id};
    operations.push_back(std::move(operation));
    // The id is copied because dropping an entry can invalidate references into operations. The
    // pointer returned is looked up afresh and should not be kept across later changes to the
    // list.
    const QString id = operations.back().id;
    _drop_finished_operation();  // never the new one: it is still queued
    return find_operation(id);
}

void AgentController::_drop_finished_operation()
{
    // Each call removes at most one entry, the first finished one. If every entry is still queued,
    // nothing is removed and the list grows past the limit rather than lose track of a pending
    // write.
    if (operations.size() <= MAX_SEND_OPERATIONS)
        return;
    const auto finished = std::find_if(operations.begin(), operations.end(),
                                       [](const SendOperation& op) { return op.status != u"queued"; });
    if (finished == operations.end())
        return;
    // The key goes with its operation, after which the same key starts a new send. A key that by
    // now points to another operation is left in place.
    if (finished->request_key) {
        const auto known = request_keys.find(*finished->request_key);
        if (known != request_keys.end() && known->second.second == finished->id)
            request_keys.erase(known);
    }
    operations.erase(finished);
}

Json AgentController::send_status(const Json& args)
{
    SendOperation* found = find_operation(text_arg(args, "operation_id"));
    if (!found)
        return failure("unknown_operation");
    SendOperation& operation = *found;
    // Runs before the status is read, so a write that can no longer be settled is answered as
    // unknown instead of queued for ever.
    _settle_lost_operation(operation);
    return {{"ok", true},
            {"operation_id", utf8(operation.id)},
            {"request_id", operation.request_id},
            {"status", utf8(operation.status)},
            {"queued_bytes", operation.queued_bytes},
            {"written_bytes", operation.written_bytes},
            {"queued_hex", utf8(operation.queued_hex)}};
}

SendOperation* AgentController::find_operation(QStringView operation_id)
{
    const auto found = std::find_if(operations.begin(), operations.end(),
                                    [&](const SendOperation& op) { return op.id == operation_id; });
    return found == operations.end() ? nullptr : &*found;
}

// For a write queued under generation g1, a session without a worker gives nullopt and a
// replacement worker gives g2; both differ from g1. The bytes may or may not have gone out, hence
// unknown and not a failure. _settle_operations passes over the entry from then on.
void AgentController::_settle_lost_operation(SendOperation& operation) const
{
    // A write whose worker is gone or was replaced can no longer be settled.
    if (operation.status == u"queued"
        && worker_generation(operation.session_id) != operation.worker_generation)
        operation.status = QStringLiteral("unknown");
}

// ---- journal and record reads ----------------------------------------------------

namespace {

// The journals report a fault through an error member; its presence makes ok false, and joined
// passes the member on to the caller.
Json journal_answer(const Json& result) { return joined({{"ok", !result.contains("error")}}, result); }

}  // namespace

Json AgentController::read_events(const Json& args)
{
    const Json& direction = args["direction"];
    // Null sets no direction. A wrong value gets its own code here, while a session_id or epoch of
    // the wrong type throws from optional_text_arg and becomes "bad_arguments" in execute.
    if (!direction.is_null() && direction != "rx" && direction != "tx")
        return failure("bad_direction");
    return journal_answer(
        journal.read({args["after_id"], args["limit"], optional_text_arg(args, "session_id"),
                      optional_text_arg(args, "direction"), optional_text_arg(args, "epoch")}));
}

Json AgentController::read_diagnostic_events(const Json& args)
{
    return journal_answer(
        diagnostics.read({args["after_id"], args["limit"], optional_text_arg(args, "session_id"),
                          std::nullopt, optional_text_arg(args, "epoch")}));
}

// The nv:: is needed: inside the class the plain name finds this method, not the free function
// that does the reading.
Json AgentController::read_records(const Json& args) { return nv::read_records(workspace(*_window), args); }

Json AgentController::read_record_range(const Json& args)
{
    return nv::read_record_range(workspace(*_window), args);
}

// ---- the window ------------------------------------------------------------------

Json AgentController::focus(const Json& args)
{
    const QString sid = text_arg(args, "session_id");
    if (!workspace(*_window).session(sid))
        return failure("not_found");
    _window->on_select_session(sid);
    // Showing may attach a window and make it the host: each step asks anew.
    _window->showNormal();
    _window->raise();
    _window->activateWindow();
    return {{"ok", true}, {"selected_session_id", utf8(sid)}};
}

Json AgentController::show(const Json&)
{
    // As in focus, _window is read anew on each line, because showNormal() may replace the host.
    _window->showNormal();
    _window->raise();
    _window->activateWindow();
    return {{"ok", true}};
}

Json AgentController::profile_flush(const Json&)
{
    // A headless save that fails throws, and the pipe answers "internal_error";
    // an attached window shows its own failure and returns normally.
    _window->save_workspace();
    return {{"ok", true}};
}

// A repeated request does not restart the wait: with one at 0 ms and another at 300 ms, the slot
// still runs at 500 ms and not at 800.
Json AgentController::shutdown(const Json&)
{
    // Acts later, so that this answer is written first.
    if (!_shutdown_timer.isActive())
        _shutdown_timer.start();
    return {{"ok", true}};
}

}  // namespace nv
