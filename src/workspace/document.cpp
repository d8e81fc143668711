/*
 * Converts a workspace to its JSON document and back, and moves such documents to and from disk.
 * Saving goes through to_dict, the JSON text, a private temporary file and a rename. Loading goes
 * through a bounded read and a strict parse, after which load_dict rebuilds the workspace.
 * Preferences and windows are driven by tables of rows, each pairing a key with a rule that
 * std::visit applies in both directions. Loading is order dependent: windows come before the
 * sessions that refer to them, and the selection comes last because it is checked against both.
 * Write failures are thrown as OsError, while failed reads come back as a state or an empty
 * optional.
 */
#include "workspace/document.h"

#include "stream/timefmt.h"
#include "text_rules.h"
#include "private_files.h"
#include "workspace/values.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <span>
#include <variant>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <climits>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv {

namespace {

// ---- reading values --------------------------------------------------------

const Json* find(const Json& object, const char* key)
{
    // A null pointer means the key is absent or the value is no object. A stored JSON null still
    // gives a pointer, which lets callers tell "absent" from "null".
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Text of a value; empty text (also null) gives the fallback.
QString text_or(const Json& value, const QString& fallback)
{
    const QString text = json_text(value);
    return text.isEmpty() ? fallback : text;
}

// A text that must be one of a table, exactly.
template <typename Table>
QString choice(const Json& value, const Table& table, const QString& fallback)
{
    // A value of another type takes the fallback before any text conversion, so it cannot match a
    // table entry by its printed form.
    if (!value.is_string())
        return fallback;
    const QString text = json_text(value);
    const bool known
        = std::any_of(table.begin(), table.end(), [&](const auto& entry) { return text == entry; });
    return known ? text : fallback;
}

// Carries the document's version into every pattern read. load_dict builds one and passes it down,
// so preferences, windows and sessions follow the same notation.
struct PatternReader {
    bool legacy = false;  // a version 1 document: patterns in the old letter notation

    QString operator()(const Json& value, const QString& fallback) const
    {
        // The fallback is returned as it is, without migration, so callers must pass it in the
        // current notation.
        if (!truthy(value))
            return fallback;
        const QString text = json_text(value);
        return legacy ? migrate_legacy_pattern(text) : text;
    }
};

constexpr std::array<QLatin1StringView, 2> LANGUAGES{QLatin1StringView("zh"),
                                                     QLatin1StringView("en")};
constexpr std::array<QLatin1StringView, 2> THEMES{QLatin1StringView("dark"),
                                                  QLatin1StringView("light")};
constexpr std::array<QLatin1StringView, 3> MOTIONS{
    QLatin1StringView("system"), QLatin1StringView("reduce"), QLatin1StringView("full")};
constexpr std::array<QLatin1StringView, 2> LOG_MODES{QLatin1StringView("append"),
                                                     QLatin1StringView("overwrite")};

// ---- the document, piece by piece ------------------------------------------

Json optional_number(const std::optional<std::int64_t>& value)
{
    // A missing value is written as an explicit null, so the key stays in the document.
    return value ? Json(*value) : Json(nullptr);
}

Json optional_text(const std::optional<QString>& value)
{
    return value ? Json(utf8(*value)) : Json(nullptr);
}

// ---- prefs and windows, one row per stored member ----------------------------
//
// Each row names a member's key once, for writing and reading. A stored value
// that is absent or fails the row's check leaves the member's default.

template <typename Owner>
struct AnyText {
    QString Owner::*member;
};
// The fallback is a view and owns no text, so what it points to must outlive the row. The table
// below uses a string literal, which lives as long as the program.
template <typename Owner>
struct TextOr {  // empty text gives the fallback
    QString Owner::*member;
    QStringView fallback;
};
// The span refers to the table without copying it; the arrays used here have static lifetime.
template <typename Owner>
struct OneOf {  // exact text of a table
    QString Owner::*member;
    std::span<const QLatin1StringView> table;
};
template <typename Owner>
struct Pattern {  // a file name or time pattern, migrated from version 1
    QString Owner::*member;
};
template <typename Owner>
struct Flag {  // the truth of any stored value
    bool Owner::*member;
};
// Both bounds are inclusive, and a number outside them is ignored, not clamped: with 220 to 320, a
// stored 320 is taken while 321 leaves the member's default.
template <typename Owner>
struct InRange {
    int Owner::*member;
    int low;
    int high;
    // The conversion is chosen per row, because the rows differ in which function reads their
    // number.
    std::optional<std::int64_t> (*whole)(const Json&);
};
template <typename Owner>
struct Whole {
    std::optional<std::int64_t> Owner::*member;
};
template <typename Owner>
struct AsStored {
    Json Owner::*member;
};

// One key with one rule. A new kind of rule needs a member pointer called "member", a read_rule
// overload and a stored overload for the member's type; otherwise the visits below do not compile.
template <typename Owner>
struct Field {
    const char* key;
    std::variant<AnyText<Owner>, TextOr<Owner>, OneOf<Owner>, Pattern<Owner>, Flag<Owner>,
                 InRange<Owner>, Whole<Owner>, AsStored<Owner>>
        rule;
};

// The stored form of one member.
Json stored(const QString& value) { return utf8(value); }
Json stored(const std::optional<std::int64_t>& value) { return optional_number(value); }
Json stored(const Json& value) { return value; }
// Separate from the int overload so that a flag is written as true or false. Without it a bool
// would be promoted to int and stored as 1 or 0.
Json stored(bool value) { return value; }
Json stored(int value) { return value; }

// What a row reads: the stored member (null when absent) and whether it is there.
struct StoredValue {
    const Json& value;
    bool present;
    const PatternReader& pattern;
};

// Assigns without looking at in.present, so an absent key gives the text of null, which is empty.
template <typename Owner>
void read_rule(const AnyText<Owner>& rule, const StoredValue& in, Owner& out)
{
    out.*rule.member = json_text(in.value);
}

template <typename Owner>
void read_rule(const TextOr<Owner>& rule, const StoredValue& in, Owner& out)
{
    out.*rule.member = text_or(in.value, rule.fallback.toString());
}

template <typename Owner>
void read_rule(const OneOf<Owner>& rule, const StoredValue& in, Owner& out)
{
    // The member's current value is the fallback. read_fields starts from a default-constructed
    // owner, so a refused text leaves the default standing.
    out.*rule.member = choice(in.value, rule.table, out.*rule.member);
}

template <typename Owner>
void read_rule(const Pattern<Owner>& rule, const StoredValue& in, Owner& out)
{
    out.*rule.member = in.pattern(in.value, out.*rule.member);
}

template <typename Owner>
void read_rule(const Flag<Owner>& rule, const StoredValue& in, Owner& out)
{
    // An absent key also arrives as null. Without this test it would be taken for a stored null
    // and overwrite the default.
    if (in.present)
        out.*rule.member = truthy(in.value);
}

template <typename Owner>
void read_rule(const InRange<Owner>& rule, const StoredValue& in, Owner& out)
{
    const std::optional<std::int64_t> number = rule.whole(in.value);
    // The range is checked in 64 bits before the cast. For 220 to 320, a stored 4294967546 is
    // refused here; narrowed to a 32-bit int first, it would become 250 and pass.
    if (number && *number >= rule.low && *number <= rule.high)
        out.*rule.member = static_cast<int>(*number);
}

template <typename Owner>
void read_rule(const Whole<Owner>& rule, const StoredValue& in, Owner& out)
{
    // Absence is itself a value for this member: anything that gives no whole number leaves the
    // optional empty.
    out.*rule.member = whole_number(in.value);
}

template <typename Owner>
void read_rule(const AsStored<Owner>& rule, const StoredValue& in, Owner& out)
{
    out.*rule.member = in.value;
}

// Works for every rule because each has a member pointer; the type of the member it reaches picks
// the stored overload. Keys are inserted in table order.
template <typename Owner, std::size_t N>
Json fields_dict(const Owner& owner, const std::array<Field<Owner>, N>& fields)
{
    Json out = Json::object();
    for (const Field<Owner>& field : fields)
        out[field.key] = std::visit([&](const auto& rule) { return stored(owner.*rule.member); }, field.rule);
    return out;
}

// Walks the table and not the object, so unknown keys in the file are ignored and do not survive
// the next save.
template <typename Owner, std::size_t N>
Owner read_fields(const Json& object, const std::array<Field<Owner>, N>& fields,
                  const PatternReader& pattern)
{
    Owner out;
    for (const Field<Owner>& field : fields) {
        // Both lookups are needed: json_member gives a value to read in any case, and find tells
        // whether the key was really there.
        const StoredValue in{json_member(object, field.key), find(object, field.key) != nullptr, pattern};
        std::visit([&](const auto& rule) { read_rule(rule, in, out); }, field.rule);
    }
    return out;
}

// In the order the document keeps them.
const std::array<Field<Prefs>, 17> PREFS_FIELDS{{
    {"capture_dir", AnyText<Prefs>{&Prefs::capture_dir}},
    {"language", OneOf<Prefs>{&Prefs::language, LANGUAGES}},
    {"theme", OneOf<Prefs>{&Prefs::theme, THEMES}},
    {"font_family", AnyText<Prefs>{&Prefs::font_family}},
    {"ui_font_family", AnyText<Prefs>{&Prefs::ui_font_family}},
    {"zoom_modifier", OneOf<Prefs>{&Prefs::zoom_modifier, ZOOM_MODIFIERS}},
    {"reader_font_size",
     InRange<Prefs>{&Prefs::reader_font_size, CONTENT_FONT_MIN, CONTENT_FONT_MAX, whole_number}},
    {"direction_badges", Flag<Prefs>{&Prefs::direction_badges}},
    {"time_format", Pattern<Prefs>{&Prefs::time_format}},
    {"max_lines", InRange<Prefs>{&Prefs::max_lines, MAX_LINES_MIN, MAX_LINES_MAX, json_whole}},
    {"always_on_top", Flag<Prefs>{&Prefs::always_on_top}},
    {"sidebar_collapsed", Flag<Prefs>{&Prefs::sidebar_collapsed}},
    {"geometry", AsStored<Prefs>{&Prefs::geometry}},
    {"rail_width", InRange<Prefs>{&Prefs::rail_width, 220, 320, json_whole}},
    {"reduce_motion", OneOf<Prefs>{&Prefs::reduce_motion, MOTIONS}},
    {"macro_group_width", Whole<Prefs>{&Prefs::macro_group_width}},
    {"macro_string_width", Whole<Prefs>{&Prefs::macro_string_width}},
}};

// Reading and writing share these rows, so changing a key here also stops older files' values
// under the former key from being read.
const std::array<Field<ViewWindow>, 11> WINDOW_FIELDS{{
    {"id", AnyText<ViewWindow>{&ViewWindow::id}},
    {"name", TextOr<ViewWindow>{&ViewWindow::name, u"窗口"}},
    {"hex_view", Flag<ViewWindow>{&ViewWindow::hex_view}},
    {"autoscroll", Flag<ViewWindow>{&ViewWindow::autoscroll}},
    {"show_time", Flag<ViewWindow>{&ViewWindow::show_time}},
    {"hide_empty", Flag<ViewWindow>{&ViewWindow::hide_empty}},
    {"wlog_dir", AnyText<ViewWindow>{&ViewWindow::wlog_dir}},
    {"wlog_pattern", Pattern<ViewWindow>{&ViewWindow::wlog_pattern}},
    {"wlog_mode", OneOf<ViewWindow>{&ViewWindow::wlog_mode, LOG_MODES}},
    {"wlog_codec", OneOf<ViewWindow>{&ViewWindow::wlog_codec, CODECS}},
    {"wlog_on", Flag<ViewWindow>{&ViewWindow::wlog_on}},
}};

Json prefs_dict(const Prefs& prefs) { return fields_dict(prefs, PREFS_FIELDS); }

Prefs read_prefs(const Json& data, const PatternReader& pattern)
{
    static const Json no_prefs = Json::object();
    const Json* stored_prefs = find(data, "prefs");
    // Preferences that are missing or not an object are read as an empty object, so the rows still
    // run and each applies its own handling of an absent key.
    return read_fields(stored_prefs && stored_prefs->is_object() ? *stored_prefs : no_prefs,
                       PREFS_FIELDS, pattern);
}

Json window_dict(const ViewWindow& window) { return fields_dict(window, WINDOW_FIELDS); }

ViewWindow read_window(const Json& entry, const PatternReader& pattern)
{
    return read_fields(entry, WINDOW_FIELDS, pattern);
}

// Begins with the session's configuration fields and adds what add_session does not take from
// them: load_session restores these four members itself.
Json session_dict(const Session& s)
{
    Json out = config_fields(s);
    out["id"] = utf8(s.id);
    out["input_mode"] = utf8(s.input_mode);
    out["draft"] = utf8(s.draft);
    Json history = Json::array();
    for (const QString& text : s.history)
        history.push_back(utf8(text));
    out["history"] = std::move(history);
    return out;
}

Json macro_groups_list(const std::vector<MacroGroup>& groups)
{
    Json out = Json::array();
    for (const MacroGroup& group : groups) {
        Json items = Json::array();
        for (const Macro& item : group.items)
            items.push_back(Json{{"name", utf8(item.name)}, {"body", utf8(item.body)}});
        out.push_back(Json{{"name", utf8(group.name)}, {"items", std::move(items)}});
    }
    return out;
}

// Ids must stay unique: lookups, selection and the profile merge go by id.
QString unique_id(const QString& wanted, const auto& taken)
{
    // The first item with an id keeps it and later ones are renamed: two windows stored as "a"
    // load as "a" and a newly made id.
    return wanted.isEmpty() || taken(wanted) ? new_id() : wanted;
}

void load_windows(Workspace& ws, const Json& data, const PatternReader& pattern)
{
    const Json& list = json_member(data, "windows");
    if (list.is_array()) {
        for (const Json& entry : list) {
            if (!entry.is_object())
                continue;
            // Entries skipped above do not count towards the limit. Windows past it are dropped,
            // and sessions that named them move to the first window.
            if (ws.windows.size() >= MAX_WINDOWS)
                break;
            ViewWindow window = read_window(entry, pattern);
            // Must run before the push_back below; once in the list, the window would find its own
            // id and be taken for a duplicate.
            window.id
                = unique_id(window.id, [&](const QString& id) { return ws.window(id) != nullptr; });
            ws.windows.push_back(std::move(window));
        }
    }
    // Keeps at least one window in the workspace. load_session and load_selection call
    // windows.front(), which is undefined on an empty list.
    if (ws.windows.empty())
        ws.add_window();
}

void load_session(Workspace& ws, const Json& entry, const PatternReader& pattern)
{
    const auto at = [&](const char* key) -> const Json& { return json_member(entry, key); };
    QString window_id = json_text(at("window_id"));
    // A session whose window is unknown is kept and shown in the first window.
    if (!ws.window(window_id))
        window_id = ws.windows.front().id;

    // Three layers, where later ones win: defaults, then the stored entry, then the migrated
    // pattern and the checked window id. Setting those two before the loop would let the raw
    // stored values overwrite them.
    Json fields = default_fields(window_id);
    for (const auto& [key, value] : entry.items())
        fields[key] = value;
    fields["log_pattern"] = utf8(pattern(at("log_pattern"), QString(LOG_PATTERN_DEFAULT)));
    fields["window_id"] = utf8(window_id);

    // A session that add_session refuses is left out and loading goes on with the next one. On
    // success, extra holds the id under which the new session is found.
    const OpResult added = ws.add_session(fields);
    if (!added.ok)
        return;
    Session& session = *ws.session(added.extra);
    const QString stored_id = json_text(at("id"));
    // The stored id replaces the one given by add_session only while no session uses it, so a
    // duplicate keeps its fresh id.
    if (!stored_id.isEmpty() && !ws.session(stored_id))
        session.id = stored_id;
    session.input_mode = at("input_mode") == "hex" ? QStringLiteral("hex") : QStringLiteral("text");
    session.draft = json_text(at("draft"));
    const Json& history = at("history");
    if (history.is_array()) {
        const std::size_t newest = HISTORY_LIMIT;
        // Keeps the tail of the list: with a limit of 200, 250 stored entries start at index 50.
        // The size is compared first because the subtraction is unsigned and would wrap for a
        // shorter list, skipping it entirely.
        for (std::size_t i = history.size() > newest ? history.size() - newest : 0;
             i < history.size(); ++i)
            session.history << json_text(history[i]);
    }
}

void load_selection(Workspace& ws, const Json& data)
{
    const QString selected = json_text(json_member(data, "selected_session_id"));
    // An unknown session id means no selection, whereas the current window below falls back to the
    // first one.
    ws.selected_session_id = ws.session(selected) ? std::optional(selected) : std::nullopt;
    const QString current = json_text(json_member(data, "current_window_id"));
    ws.current_window_id = ws.window(current) ? current : ws.windows.front().id;
    // Ordinals from ten on all mean "the first free name": a huge one is kept as the largest int.
    const std::optional<std::int64_t> ordinal
        = whole_number(json_member(data, "next_window_ordinal"));
    // A missing, zero or negative ordinal is replaced by the number of windows loaded.
    ws.next_window_ordinal = ordinal && *ordinal > 0
                                 ? static_cast<int>(std::min<std::int64_t>(*ordinal, INT_MAX))
                                 : static_cast<int>(ws.windows.size());
}

// ---- files -----------------------------------------------------------------

std::filesystem::path fs_path(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

[[noreturn]] void fail(const QString& path, const QString& reason)
{
    throw OsError(reason + QStringLiteral(": ") + QDir::toNativeSeparators(path));
}

[[noreturn]] void fail(const QString& path, const std::error_code& error)
{
    fail(path, QString::fromLocal8Bit(error.message().c_str()));
}

[[noreturn]] void fail(const QString& path, int code)
{
    // The code is passed by value, so errno is captured before the text conversions here can
    // change it.
    fail(path, QString::fromLocal8Bit(std::strerror(code)));
}

// A file of the user's data being written: private, and on the disk itself,
// not only in the system's cache, before it is closed, so that a power cut
// after the rename cannot leave an empty file behind. Every failure names the
// system's own reason (a full disk is "No space left on device").
class PrivateFile {
public:
    // An existing file at this path is truncated. If opening fails, the constructor throws and the
    // destructor does not run, but there is no descriptor to release either.
    explicit PrivateFile(const QString& path) : _path(path), _fd(rewrite_private_file(path))
    {
        if (_fd < 0)
            fail(_path, errno);
    }
    // Releases the descriptor when write throws before close() is reached. After close() it finds
    // -1 and does nothing.
    ~PrivateFile()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    // A copy would share the descriptor and close it a second time.
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    void write(const QByteArray& bytes)
    {
        // One call may take only part of the bytes: if 4 of 10 are written, the next call starts
        // at offset 4 with 6 left. An interrupted call wrote nothing and is repeated.
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(_fd, bytes.constData() + done,
                                      static_cast<std::size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail(_path, errno);
            done += n;
        }
    }

    void close()
    {
        // The member is cleared before anything can throw, so the destructor cannot close the same
        // number again, which might by then belong to another file.
        const int fd = std::exchange(_fd, -1);
        if (::fsync(fd) != 0) {
            // Saved first because the ::close that follows may overwrite errno.
            const int code = errno;
            ::close(fd);
            fail(_path, code);
        }
        // Some file systems report a failed write only at close, so this result counts too and
        // stops the rename in write_file.
        if (::close(fd) != 0)
            fail(_path, errno);
    }

private:
    QString _path;
    int _fd;
};

// The distinction decides what read_workspace does: a bad file is moved aside, while valid JSON
// that is not an object stays where it is.
enum class FileState { missing, bad, not_object, object };

struct FileRead {
    FileState state = FileState::missing;
    Json value;
};

// The bytes of a regular file of at most MAX_DOCUMENT_BYTES; absent for
// anything else. A FIFO would block the start for ever (with the lock held)
// and a device can be endless or reset a board when opened, so neither is
// opened at all; the open itself never waits and takes no terminal.
std::optional<QByteArray> read_regular(const QByteArray& name)
{
    struct stat info {};
    if (::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    // Checked again on the descriptor, because the name may have come to mean another file between
    // stat and open.
    bool whole = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
                 && info.st_size <= MAX_DOCUMENT_BYTES;
    // One byte more than the bound shows a file that grew past it meanwhile.
    char chunk[1 << 16];
    while (whole) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero is the end of the file and makes the bytes complete; a negative result is an
            // error and discards everything read so far.
            whole = n == 0;
            break;
        }
        bytes.append(chunk, n);
        // Tested after each append, so the buffer passes the bound by at most one chunk of 65536
        // bytes.
        whole = bytes.size() <= MAX_DOCUMENT_BYTES;
    }
    ::close(fd);
    return whole ? std::optional(std::move(bytes)) : std::nullopt;
}

FileRead read_file(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // Only ENOENT counts as missing. Other failures, such as a folder that may not be searched, go
    // on to read_regular and end as bad.
    if (::stat(name.constData(), &info) != 0 && errno == ENOENT)
        return {};
    const std::optional<QByteArray> bytes = read_regular(name);
    if (!bytes)
        return {FileState::bad, {}};
    // The view points into bytes, which must stay alive until parsing is done.
    std::optional<Json> value = parse_strict(std::string_view(bytes->constData(), bytes->size()));
    if (!value)
        return {FileState::bad, {}};
    if (!value->is_object())
        return {FileState::not_object, {}};
    return {FileState::object, std::move(*value)};
}

}  // namespace

Json to_dict(const Workspace& ws)
{
    Json out = Json::object();
    out["version"] = DOCUMENT_VERSION;
    out["prefs"] = prefs_dict(ws.prefs);
    out["windows"] = Json::array();
    for (const ViewWindow& window : ws.windows)
        out["windows"].push_back(window_dict(window));
    out["sessions"] = Json::array();
    for (const Session& session : ws.sessions)
        out["sessions"].push_back(session_dict(session));
    out["macro_groups"] = macro_groups_list(ws.macro_groups);
    // No selection is stored as null, which load_selection turns back into an empty optional.
    out["selected_session_id"] = optional_text(ws.selected_session_id);
    out["current_window_id"] = optional_text(ws.current_window_id);
    out["next_window_ordinal"] = ws.next_window_ordinal;
    return out;
}

void load_dict(Workspace& ws, const Json& data)
{
    const PatternReader pattern{is_version_one(data)};
    // Preferences are read first because the string groups below are loaded with the language they
    // hold.
    ws.prefs = read_prefs(data, pattern);

    // The old lists are emptied before loading so that ids are compared only within the new
    // document; otherwise reloading the same document would see its own ids as taken.
    ws.windows.clear();
    ws.sessions.clear();
    ws.selected_session_id.reset();
    ws.current_window_id.reset();
    ws.next_window_ordinal = 0;
    load_windows(ws, data, pattern);

    const Json& sessions = json_member(data, "sessions");
    if (sessions.is_array())
        for (const Json& entry : sessions)
            if (entry.is_object())
                load_session(ws, entry, pattern);

    ws.macro_groups = Workspace::_load_macro_groups(data, ws.prefs.language);
    // Runs after both lists are filled, since it keeps only ids that exist in them.
    load_selection(ws, data);
}

bool is_version_one(const Json& data)
{
    const Json* version = find(data, "version");
    // An explicit null or the text "1" is present but no number, so neither counts as version 1.
    // Data that is not an object has no version and does count.
    return !version || (version->is_number() && *version == 1);
}

void save(const Workspace& workspace, const QString& path)
{
    write_workspace(path, to_dict(workspace));
}

// On false the workspace is untouched, because load_dict starts only once a whole document has
// been read.
bool load(Workspace& workspace, const QString& path)
{
    const std::optional<Json> data = read_workspace(path);
    if (!data)
        return false;
    load_dict(workspace, *data);
    return true;
}

void make_folder(const QString& path)
{
    std::error_code error;
    // Folders that already exist are no error. Unlike make_private_folder, this sets no particular
    // mode.
    std::filesystem::create_directories(fs_path(path), error);
    if (error)
        fail(path, error);
}

void write_file(const QString& path, const QByteArray& bytes)
{
    make_private_folder(QFileInfo(path).absolutePath());
    // A sibling stays on the same file system, which the one-step rename requires. The name is
    // fixed, so writers of the same path must not overlap; ProfileStore holds its lock while it
    // writes the profile.
    const QString temporary = path + QStringLiteral(".tmp");
    PrivateFile file(temporary);
    file.write(bytes);
    // Must come before the rename: it syncs the bytes and reports late errors while the old file
    // is still in place. After a failure the ".tmp" file may remain, and the next write truncates
    // it.
    file.close();
    std::error_code error;
    std::filesystem::rename(fs_path(temporary), fs_path(path), error);
    if (error)
        fail(path, error);
}

void write_workspace(const QString& path, const Json& data)
{
    const std::string text = dump_file(data);
    write_file(path, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

std::optional<Json> read_workspace(const QString& path)
{
    FileRead read = read_file(path);
    if (read.state == FileState::bad) {
        // Kept for the user to look at; a failed move changes nothing here.
        std::error_code ignored;
        // The rename replaces an earlier ".bak", so only the latest bad file is kept.
        std::filesystem::rename(fs_path(path), fs_path(path + QStringLiteral(".bak")), ignored);
    }
    if (read.state != FileState::object)
        return std::nullopt;
    return std::move(read.value);
}

std::optional<Json> peek_workspace(const QString& path)
{
    FileRead read = read_file(path);
    // The caller cannot tell a missing file from a bad one here; both give an empty result.
    if (read.state != FileState::object)
        return std::nullopt;
    return std::move(read.value);
}

}  // namespace nv
