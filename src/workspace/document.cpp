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

// A flag: absent gives the default, else the truth of the stored value.
bool flag(const Json& object, const char* key, bool fallback)
{
    const Json* value = find(object, key);
    return value ? truthy(*value) : fallback;
}

// A text that must be one of a table, exactly.
template <typename Table>
QString choice(const Json& value, const Table& table, const QString& fallback)
{
    if (!value.is_string())
        return fallback;
    const QString text = json_text(value);
    const bool known
        = std::any_of(table.begin(), table.end(), [&](const auto& entry) { return text == entry; });
    return known ? text : fallback;
}

// A number (a fraction is cut) or text that spells one, within [low, high].
int ranged(const Json& value, int low, int high, int fallback)
{
    const std::optional<std::int64_t> number = json_whole(value);
    return number && *number >= low && *number <= high ? static_cast<int>(*number) : fallback;
}

struct PatternReader {
    bool legacy = false;  // a version 1 document: patterns in the old letter notation

    QString operator()(const Json& value, const QString& fallback) const
    {
        if (!truthy(value))
            return fallback;
        const QString text = json_text(value);
        return legacy ? migrate_legacy_pattern(text) : text;
    }
};

const QString WINDOW_PATTERN_DEFAULT = QStringLiteral("window_%Y%m%d_%h%M%s.txt");
const QString DEFAULT_WINDOW_NAME = QStringLiteral("窗口");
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
    return value ? Json(*value) : Json(nullptr);
}

Json optional_text(const std::optional<QString>& value)
{
    return value ? Json(utf8(*value)) : Json(nullptr);
}

Json prefs_dict(const Prefs& p)
{
    Json out = Json::object();
    out["capture_dir"] = utf8(p.capture_dir);
    out["language"] = utf8(p.language);
    out["theme"] = utf8(p.theme);
    out["font_family"] = utf8(p.font_family);
    out["ui_font_family"] = utf8(p.ui_font_family);
    out["zoom_modifier"] = utf8(p.zoom_modifier);
    out["reader_font_size"] = p.reader_font_size;
    out["direction_badges"] = p.direction_badges;
    out["time_format"] = utf8(p.time_format);
    out["max_lines"] = p.max_lines;
    out["always_on_top"] = p.always_on_top;
    out["sidebar_collapsed"] = p.sidebar_collapsed;
    out["geometry"] = p.geometry;
    out["rail_width"] = p.rail_width;
    out["reduce_motion"] = utf8(p.reduce_motion);
    out["macro_group_width"] = optional_number(p.macro_group_width);
    out["macro_string_width"] = optional_number(p.macro_string_width);
    return out;
}

Prefs read_prefs(const Json& data, const PatternReader& pattern)
{
    static const Json no_prefs = Json::object();
    const Json* stored = find(data, "prefs");
    const Json& p = stored && stored->is_object() ? *stored : no_prefs;
    const auto at = [&](const char* key) -> const Json& { return json_member(p, key); };
    const Prefs defaults;
    Prefs out;
    out.language = choice(at("language"), LANGUAGES, defaults.language);
    out.theme = choice(at("theme"), THEMES, defaults.theme);
    out.font_family = json_text(at("font_family"));
    out.ui_font_family = json_text(at("ui_font_family"));
    out.zoom_modifier = choice(at("zoom_modifier"), ZOOM_MODIFIERS, defaults.zoom_modifier);
    const std::optional<std::int64_t> size = whole_number(at("reader_font_size"));
    out.reader_font_size = size && *size >= CONTENT_FONT_MIN && *size <= CONTENT_FONT_MAX
                               ? static_cast<int>(*size)
                               : CONTENT_FONT_DEFAULT;
    out.direction_badges = flag(p, "direction_badges", defaults.direction_badges);
    out.time_format = pattern(at("time_format"), defaults.time_format);
    out.max_lines = ranged(at("max_lines"), MAX_LINES_MIN, MAX_LINES_MAX, MAX_LINES_DEFAULT);
    out.always_on_top = flag(p, "always_on_top", defaults.always_on_top);
    out.sidebar_collapsed = flag(p, "sidebar_collapsed", defaults.sidebar_collapsed);
    out.geometry = at("geometry");
    out.rail_width = ranged(at("rail_width"), 220, 320, defaults.rail_width);
    out.reduce_motion = choice(at("reduce_motion"), MOTIONS, defaults.reduce_motion);
    out.macro_group_width = whole_number(at("macro_group_width"));
    out.macro_string_width = whole_number(at("macro_string_width"));
    out.capture_dir = json_text(at("capture_dir"));
    return out;
}

Json window_dict(const ViewWindow& w)
{
    Json out = Json::object();
    out["id"] = utf8(w.id);
    out["name"] = utf8(w.name);
    out["hex_view"] = w.hex_view;
    out["autoscroll"] = w.autoscroll;
    out["show_time"] = w.show_time;
    out["hide_empty"] = w.hide_empty;
    out["wlog_dir"] = utf8(w.wlog_dir);
    out["wlog_pattern"] = utf8(w.wlog_pattern);
    out["wlog_mode"] = utf8(w.wlog_mode);
    out["wlog_codec"] = utf8(w.wlog_codec);
    out["wlog_on"] = w.wlog_on;
    return out;
}

ViewWindow read_window(const Json& entry, const PatternReader& pattern)
{
    const auto at = [&](const char* key) -> const Json& { return json_member(entry, key); };
    const ViewWindow defaults;
    ViewWindow out;
    out.id = json_text(at("id"));
    out.name = text_or(at("name"), DEFAULT_WINDOW_NAME);
    out.hex_view = flag(entry, "hex_view", defaults.hex_view);
    out.autoscroll = flag(entry, "autoscroll", defaults.autoscroll);
    out.show_time = flag(entry, "show_time", defaults.show_time);
    out.hide_empty = flag(entry, "hide_empty", defaults.hide_empty);
    out.wlog_on = flag(entry, "wlog_on", defaults.wlog_on);
    out.wlog_dir = json_text(at("wlog_dir"));
    out.wlog_pattern = pattern(at("wlog_pattern"), WINDOW_PATTERN_DEFAULT);
    out.wlog_mode = choice(at("wlog_mode"), LOG_MODES, defaults.wlog_mode);
    out.wlog_codec = choice(at("wlog_codec"), CODECS, defaults.wlog_codec);
    return out;
}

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
    return wanted.isEmpty() || taken(wanted) ? new_id() : wanted;
}

void load_windows(Workspace& ws, const Json& data, const PatternReader& pattern)
{
    const Json& list = json_member(data, "windows");
    if (list.is_array()) {
        for (const Json& entry : list) {
            if (!entry.is_object())
                continue;
            if (ws.windows.size() >= MAX_WINDOWS)
                break;
            ViewWindow window = read_window(entry, pattern);
            window.id
                = unique_id(window.id, [&](const QString& id) { return ws.window(id) != nullptr; });
            ws.windows.push_back(std::move(window));
        }
    }
    if (ws.windows.empty())
        ws.add_window();
}

void load_session(Workspace& ws, const Json& entry, const PatternReader& pattern)
{
    const auto at = [&](const char* key) -> const Json& { return json_member(entry, key); };
    QString window_id = json_text(at("window_id"));
    if (!ws.window(window_id))
        window_id = ws.windows.front().id;

    Json fields = default_fields(window_id);
    for (const auto& [key, value] : entry.items())
        fields[key] = value;
    fields["log_pattern"] = utf8(pattern(at("log_pattern"), QString(LOG_PATTERN_DEFAULT)));
    fields["window_id"] = utf8(window_id);

    const OpResult added = ws.add_session(fields);
    if (!added.ok)
        return;
    Session& session = *ws.session(added.extra);
    const QString stored_id = json_text(at("id"));
    if (!stored_id.isEmpty() && !ws.session(stored_id))
        session.id = stored_id;
    session.input_mode = at("input_mode") == "hex" ? QStringLiteral("hex") : QStringLiteral("text");
    session.draft = json_text(at("draft"));
    const Json& history = at("history");
    if (history.is_array()) {
        const std::size_t newest = HISTORY_LIMIT;
        for (std::size_t i = history.size() > newest ? history.size() - newest : 0;
             i < history.size(); ++i)
            session.history << json_text(history[i]);
    }
}

void load_selection(Workspace& ws, const Json& data)
{
    const QString selected = json_text(json_member(data, "selected_session_id"));
    ws.selected_session_id = ws.session(selected) ? std::optional(selected) : std::nullopt;
    const QString current = json_text(json_member(data, "current_window_id"));
    ws.current_window_id = ws.window(current) ? current : ws.windows.front().id;
    // Ordinals from ten on all mean "the first free name": a huge one is kept as the largest int.
    const std::optional<std::int64_t> ordinal
        = whole_number(json_member(data, "next_window_ordinal"));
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
    fail(path, QString::fromLocal8Bit(std::strerror(code)));
}

// A file of the user's data being written: private, and on the disk itself,
// not only in the system's cache, before it is closed, so that a power cut
// after the rename cannot leave an empty file behind. Every failure names the
// system's own reason (a full disk is "No space left on device").
class PrivateFile {
public:
    explicit PrivateFile(const QString& path) : _path(path), _fd(rewrite_private_file(path))
    {
        if (_fd < 0)
            fail(_path, errno);
    }
    ~PrivateFile()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    void write(const QByteArray& bytes)
    {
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
        const int fd = std::exchange(_fd, -1);
        if (::fsync(fd) != 0) {
            const int code = errno;
            ::close(fd);
            fail(_path, code);
        }
        if (::close(fd) != 0)
            fail(_path, errno);
    }

private:
    QString _path;
    int _fd;
};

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
    bool whole = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
                 && info.st_size <= MAX_DOCUMENT_BYTES;
    // One byte more than the bound shows a file that grew past it meanwhile.
    char chunk[1 << 16];
    while (whole) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            whole = n == 0;
            break;
        }
        bytes.append(chunk, n);
        whole = bytes.size() <= MAX_DOCUMENT_BYTES;
    }
    ::close(fd);
    return whole ? std::optional(std::move(bytes)) : std::nullopt;
}

FileRead read_file(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0 && errno == ENOENT)
        return {};
    const std::optional<QByteArray> bytes = read_regular(name);
    if (!bytes)
        return {FileState::bad, {}};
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
    out["selected_session_id"] = optional_text(ws.selected_session_id);
    out["current_window_id"] = optional_text(ws.current_window_id);
    out["next_window_ordinal"] = ws.next_window_ordinal;
    return out;
}

void load_dict(Workspace& ws, const Json& data)
{
    const PatternReader pattern{is_version_one(data)};
    ws.prefs = read_prefs(data, pattern);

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
    load_selection(ws, data);
}

bool is_version_one(const Json& data)
{
    const Json* version = find(data, "version");
    return !version || (version->is_number() && *version == 1);
}

void save(const Workspace& workspace, const QString& path)
{
    write_workspace(path, to_dict(workspace));
}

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
    std::filesystem::create_directories(fs_path(path), error);
    if (error)
        fail(path, error);
}

void write_file(const QString& path, const QByteArray& bytes)
{
    make_private_folder(QFileInfo(path).absolutePath());
    const QString temporary = path + QStringLiteral(".tmp");
    PrivateFile file(temporary);
    file.write(bytes);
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
        std::filesystem::rename(fs_path(path), fs_path(path + QStringLiteral(".bak")), ignored);
    }
    if (read.state != FileState::object)
        return std::nullopt;
    return std::move(read.value);
}

std::optional<Json> peek_workspace(const QString& path)
{
    FileRead read = read_file(path);
    if (read.state != FileState::object)
        return std::nullopt;
    return std::move(read.value);
}

}  // namespace nv
