/*
 * Answers tool calls straight from a capture file named by its path. A tool with ranges or options
 * of its own checks them first and answers a bad one with an error code; it then hands a lambda to
 * review(), which checks the path, opens a CaptureReader, runs the lambda and puts its keys after
 * "ok". Calls can run on several threads at once and share one RecoveryCopies object. An export
 * also settles its target before the reader is opened. capture_file_tools() ties the functions to
 * their names, parameters and defaults.
 */
#include "mcp_capture_tools.h"

#include "capture/capture_file.h"
#include "capture/capture_read.h"
#include "capture/capture_recovery.h"
#include "clock.h"
#include "paths.h"
#include "private_files.h"
#include "text_rules.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <functional>

namespace nv::mcp {

namespace {

constexpr std::int64_t PAGE_LIMIT = 20;         // most events of one page answer
// Counted in bytes of data, so the hex text of a page event is longer than this number.
constexpr qsizetype PAGE_HEX_BYTES = 2048;      // data shown per page event
// Counted in code points, not in UTF-16 units: leading_code_points() makes the cut.
constexpr qsizetype PAGE_TEXT_CHARS = 2048;     // text shown per page event
constexpr std::int64_t BYTE_READ_LIMIT = 4096;  // most bytes of one byte read
// How long one call may read a file: a crafted file must not hold a call for ever.
constexpr std::chrono::milliseconds CALL_READ_LIMIT = std::chrono::minutes(2);

// These two texts are thrown with value_error from inside an action, after the capture has been
// opened.
const QString NO_EVENT = QStringLiteral("事件编号不存在");
const QString NO_SOURCE = QStringLiteral("采集来源不存在");
const QString EXPORT_FOLDER = QStringLiteral("exports");

// The short form of a refusal, with a code and no message; used for arguments that are refused
// before a reader exists.
Json failure(const char* code) { return {{"ok", false}, {"error", code}}; }

// ---- Arguments -------------------------------------------------------------

QString text_of(const Json& value)
{
    // A value that is not a string, null included, reads as empty text. An optional source left at
    // null therefore becomes "", which stands for no choice of source.
    return value.is_string() ? from_utf8(value.get_ref<const std::string&>()) : QString();
}

// at() throws for a missing key, so the name must be a parameter the tool declares; the arguments
// are completed before the tool runs.
QString text_arg(const Json& args, const char* name) { return text_of(args.at(name)); }

// Both bounds are inclusive, and a value that whole_number() does not accept fails like one out of
// range. With low 1 and high 20, 0 and 21 fail while 1 and 20 pass.
bool integer_at_least(const Json& value, std::int64_t low, std::int64_t high = INT64_MAX)
{
    const std::optional<std::int64_t> number = whole_number(value);
    return number && *number >= low && *number <= high;
}

// Call it after integer_at_least() has passed: the fallback 0 would otherwise hide a bad value
// behind a valid-looking offset.
std::int64_t integer_arg(const Json& args, const char* name)
{
    return whole_number(args.at(name)).value_or(0);
}

// Takes both names with at(), so it suits just those tools that declare source and direction.
ReadFilter filter_of(const Json& args) { return {text_arg(args, "source"), text_arg(args, "direction")}; }

// The last extension of a path's file name, dot included, or "" when it has
// none: a name whose only dots lead it (".uartcap") has no extension.
QString last_extension(const QString& path)
{
    // Going by the file name keeps dots in folder names out of it. "run.a.uartcap" gives
    // ".uartcap", "run." gives ".", and "run" gives "".
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // max() keeps the range empty when there is no dot, where dot is -1 and the end would lie
    // before the beginning. For ".uartcap" dot is 0, the range is empty too, and all_of is true
    // for it.
    const bool only_leading_dots = std::all_of(name.begin(), name.begin() + std::max<qsizetype>(dot, 0),
                                               [](QChar c) { return c == u'.'; });
    return dot < 0 || only_leading_dots ? QString() : name.mid(dot);
}

// A NUL would end the name the system opens before the suffix that was checked.
bool has_nul(const QString& path) { return path.contains(QChar(u'\0')); }

bool is_capture_path(const Json& path)
{
    // The path's extension is lowered before the comparison, so "RUN.UARTCAP" is accepted. The
    // type is tested first, as text_of() would turn a number into an empty path.
    return path.is_string() && !has_nul(text_of(path))
           && last_extension(text_of(path)).toLower() == CAPTURE_EXTENSION;
}

// The first `count` code points of the text; a surrogate pair is never split.
QString leading_code_points(const QString& text, qsizetype count)
{
    // end counts UTF-16 units while taken counts code points. For an "a", an emoji stored as a
    // pair and a "b", a count of 2 moves end to 1 and then to 3, so the pair stays whole.
    qsizetype end = 0;
    for (qsizetype taken = 0; taken < count && end < text.size(); ++taken) {
        // The bound is tested before the second unit is read. A high surrogate at the very end, or
        // one without its partner, counts as one code point.
        const bool pair = text[end].isHighSurrogate() && end + 1 < text.size()
                          && text[end + 1].isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

// ---- The frame of every tool -----------------------------------------------

using Action = std::function<Json(const CaptureReader& reader)>;

// The recovery copies of this process: a capture with a hot journal is
// copied once, not at every call. Made with the tool table, at the start,
// which also removes the copies that killed processes left behind.
RecoveryCopies& recovery_copies()
{
    // A local static is built on the first call, and the language makes that safe when several
    // call threads arrive together.
    static RecoveryCopies copies;
    return copies;
}

// Opens a reader on the path, runs the action and answers "ok" with the
// action's keys; the reader is closed on every way out. Its statements stop
// when the client cancels the call or the call reads too long. Failures of
// the capture layer become "capture_read_failed" with their own text.
Json review(const Json& path, const ToolCall& call, const Action& action)
{
    // Refused before the reader is built, so a wrong extension or a NUL in the path does not lead
    // to a file being opened.
    if (!is_capture_path(path))
        return failure("bad_capture_path");
    ReaderOptions options;
    // Holds the call by reference. That is sound because the reader using it is a local of this
    // function and is gone before the call is.
    options.cancelled = [&call] { return call.cancelled(); };
    options.time_limit = CALL_READ_LIMIT;
    // The options carry a pointer to the shared object, which outlives the reader because it is
    // static.
    options.copies = &recovery_copies();
    try {
        const CaptureReader reader(text_of(path), std::move(options));
        Json keys = action(reader);
        Json answer = {{"ok", true}};
        // Json keeps insertion order, so "ok" comes first and the action's keys follow in the
        // order it wrote them. An action must not use "ok" as a key, since it would replace this
        // one.
        for (auto& item : keys.items())
            answer[item.key()] = std::move(item.value());
        return answer;
    } catch (const CaptureError& error) {
        // CaptureError is the one type caught here. Another exception, such as TargetTaken, closes
        // the reader on its way out and reaches the caller of review().
        return {{"ok", false}, {"error", "capture_read_failed"}, {"message", utf8(error.text())}};
    }
}

// ---- Reading tools -----------------------------------------------------------

Json capture_summary(const Json& args, ToolCall& call)
{
    return review(args.at("path"), call, [](const CaptureReader& reader) {
        const CaptureSummary summary = reader.summary();
        return Json{{"meta", summary.meta},
                    {"sources", summary.sources},
                    {"count", summary.count},
                    {"bytes", summary.bytes},
                    {"faults", summary.faults}};
    });
}

// hex_truncated tells whether row.data was longer than the part shown: 3000 bytes give the first
// 2048 and true, exactly 2048 give false. The cut of the text has no flag of its own.
Json page_event(const DecodedRow& row)
{
    return {{"id", row.id},
            {"source", utf8(row.sid)},
            {"kind", utf8(row.kind)},
            {"observed_at", utf8(row.wall)},
            {"length", row.length},
            {"hex", utf8(hex_pairs(row.data.left(PAGE_HEX_BYTES)))},
            {"hex_truncated", row.data.size() > PAGE_HEX_BYTES},
            {"text", utf8(leading_code_points(row.text, PAGE_TEXT_CHARS))},
            {"info", row.info}};
}

Json capture_page(const Json& args, ToolCall& call)
{
    // The limit is held to 1 to 20, so a request for 50 events is refused rather than shortened.
    if (!integer_at_least(args.at("offset"), 0) || !integer_at_least(args.at("limit"), 1, PAGE_LIMIT))
        return failure("bad_page");
    const std::int64_t offset = integer_arg(args, "offset");
    // The check above has bounded the value, so the conversion to an unsigned type cannot turn a
    // negative limit into a huge one.
    const auto limit = static_cast<size_t>(integer_arg(args, "limit"));
    return review(args.at("path"), call, [&](const CaptureReader& reader) {
        // The reader is not told the limit. It returns a page of its own size, and the loop below
        // takes at most limit rows from its front.
        const CapturePage page = reader.page(offset, filter_of(args), text_arg(args, "codec"));
        Json events = Json::array();
        for (size_t i = 0; i < page.rows.size() && i < limit; ++i)
            events.push_back(page_event(page.rows[i]));
        // Counted from the rows given, not from the limit: offset 40 with 7 rows left gives
        // next_offset 47, and an empty page gives the offset back unchanged. It is taken before
        // the array is moved into the answer.
        const auto given = static_cast<std::int64_t>(events.size());
        return Json{{"events", std::move(events)},
                    {"total", page.total},
                    {"offset", offset},
                    {"next_offset", offset + given}};
    });
}

Json capture_search(const Json& args, ToolCall& call)
{
    // There is no upper bound here; where a start lies past the last event is left to the reader.
    if (!integer_at_least(args.at("start"), 0))
        return failure("bad_cursor");
    SearchOptions options;
    // get() throws when the value is not a boolean, so this relies on the type declared for the
    // parameter in the tool table.
    options.hex_query = args.at("hex_query").get<bool>();
    options.start = integer_arg(args, "start");
    options.filter = filter_of(args);
    options.codec = text_arg(args, "codec");
    return review(args.at("path"), call, [&](const CaptureReader& reader) {
        const std::optional<std::int64_t> index = reader.search(text_arg(args, "query"), options);
        // No match is a normal answer with a null index, not a failure, and so is kept apart from
        // index 0, the first event.
        return Json{{"index", index ? Json(*index) : Json(nullptr)}};
    });
}

Json capture_event_bytes(const Json& args, ToolCall& call)
{
    // Event ids start at 1. An offset past the end of the data is allowed here and answered below
    // with the total as next_offset.
    if (!integer_at_least(args.at("event_id"), 1) || !integer_at_least(args.at("offset"), 0)
        || !integer_at_least(args.at("length"), 1, BYTE_READ_LIMIT))
        return failure("bad_byte_range");
    const std::int64_t event_id = integer_arg(args, "event_id");
    const std::int64_t offset = integer_arg(args, "offset");
    const std::int64_t length = integer_arg(args, "length");
    return review(args.at("path"), call, [&](const CaptureReader& reader) {
        // Only the piece shown is read: an event's data may be far larger.
        const std::optional<EventBytes> piece = reader.event_bytes(event_id, offset, length);
        // An empty optional means that no such event exists; an event that exists but has no bytes
        // at the offset still yields a piece with its total.
        if (!piece)
            throw value_error(NO_EVENT);
        const std::int64_t total = piece->total;
        // Past the end nothing is read; offset + length cannot overflow below it.
        const bool inside = offset < total;
        // With 5000 bytes in total, offset 4096 and length 4096 give next_offset 5000, the smaller
        // of 8192 and 5000. Offset 6000 is not inside and gives 5000 as well, so a client can stop
        // once next_offset equals total_bytes.
        return Json{{"event_id", event_id},
                    {"offset", offset},
                    {"total_bytes", total},
                    {"hex", utf8(hex_pairs(piece->bytes))},
                    {"next_offset", inside ? std::min(offset + length, total) : total}};
    });
}

Json capture_events(const Json& args, ToolCall& call)
{
    // cursor and limit are passed on as the JSON values they arrived as, and the object the reader
    // returns supplies the keys of the answer.
    return review(args.at("path"), call, [&](const CaptureReader& reader) {
        return reader.events_after(args.at("cursor"), args.at("limit"), filter_of(args));
    });
}

Json capture_seek_time(const Json& args, ToolCall& call)
{
    // The time goes to the reader as text, and as in capture_events the reader's own object
    // becomes the answer.
    return review(args.at("path"), call, [&](const CaptureReader& reader) {
        return reader.seek_time(text_arg(args, "observed_at"), filter_of(args));
    });
}

// ---- Export ------------------------------------------------------------------

// The target is taken and may not be overwritten.
struct TargetTaken {};

// The export arguments in typed form. Build it with export_request() after export_options_error()
// has returned null, because the conversion does no checking itself.
struct ExportRequest {
    QString format;
    QString source;
    QString direction;
    // The first and last event ids, both included; an end the client left null is an empty
    // optional.
    EventRange range;
    bool overwrite = false;
    QString codec;
    bool invisible = false;
};

// "bad_export_options" or "raw_export_requires_source_direction"; null when the options hold.
const char* export_options_error(const Json& args)
{
    // A format or direction that is not a string becomes "" here, and "" is no known format.
    const QString format = text_arg(args, "format");
    const QString direction = text_arg(args, "direction");
    const Json& first = args.at("first_event_id");
    const Json& last = args.at("last_event_id");
    // Null is a valid id here and leaves that end of the range open.
    const auto id_ok = [](const Json& id) { return id.is_null() || integer_at_least(id, 1); };
    // The order of the tests matters: both ids must have passed id_ok and be non-null before
    // whole_number() is dereferenced. Equal ids pass, so first 7 and last 7 name the single event
    // 7, while 8 and 7 are refused.
    if ((format != u"bin" && format != u"txt") || !is_direction(direction) || !id_ok(first) || !id_ok(last)
        || (!first.is_null() && !last.is_null() && *whole_number(first) > *whole_number(last)))
        return "bad_export_options";
    // A bin export needs one named source and either rx or tx. A txt export may leave the source
    // empty and the direction at "all".
    if (format == u"bin" && (text_arg(args, "source").isEmpty() || direction == u"all"))
        return "raw_export_requires_source_direction";
    return nullptr;
}

ExportRequest export_request(const Json& args)
{
    const auto id = [&](const char* name) -> std::optional<std::int64_t> {
        // Null becomes an empty optional; any other value has been proved a whole number of at
        // least 1 beforehand.
        return args.at(name).is_null() ? std::nullopt : whole_number(args.at(name));
    };
    return {text_arg(args, "format"),         text_arg(args, "source"),
            text_arg(args, "direction"),      {id("first_event_id"), id("last_event_id")},
            args.at("overwrite").get<bool>(), text_arg(args, "codec"),
            args.at("invisible").get<bool>()};
}

// A new name in the data home's export folder: the capture's name, the local
// date and time, and a random part, so that two exports in one second differ.
QString default_target(const QString& capture, const QString& format)
{
    // Making the folder is a side effect that comes before the capture is opened, so it may exist
    // even after an export that fails.
    const QString folder = QDir(data_home()).filePath(EXPORT_FOLDER);
    try_make_private_folder(folder);  // a folder that cannot be made fails the folder check
    const QString name = QFileInfo(capture).fileName();
    const DateTimeFields now = local_fields(wall_now());
    const QString stamp = QString::asprintf("%04d%02d%02d_%02d%02d%02d", now.year, now.month, now.day,
                                            now.hour, now.minute, now.second);
    // Id128 writes the UUID as 32 hex digits without braces or dashes, so the first 8 are plain
    // characters fit for a file name.
    const QString random = QUuid::createUuid().toString(QUuid::Id128).left(8);
    // The extension is chopped by its length: "run.uartcap" loses 8 characters and leaves "run".
    // The time stamp, the 8 random digits and ".txt" or ".bin" follow.
    return QDir(folder).filePath(name.chopped(last_extension(name).size()) + u'_' + stamp + u'_' + random
                                 + u'.' + format);
}

// The absolute target, or nullopt when it is blank, has the wrong extension
// or lies in no existing folder.
std::optional<QString> export_target(const Json& target_path, const QString& capture, const QString& format)
{
    // Null asks for a generated name. A given path that is blank, holds a NUL or is not a string
    // is refused and does not fall back to that name.
    QString target;
    if (target_path.is_null())
        target = default_target(capture, format);
    else if (target_path.is_string() && !is_blank(text_of(target_path)) && !has_nul(text_of(target_path)))
        target = text_of(target_path);
    else
        return std::nullopt;
    // A relative path is taken from the working directory of this process, and "." and ".." parts
    // are resolved before the folder is looked at.
    target = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
    const QFileInfo info(target);
    // Applies to the generated name as well as to a given one. The extension must match the
    // format, so format "bin" accepts "out.BIN" but not "out.txt".
    if (last_extension(target).toLower() != u'.' + format || !QFileInfo(info.absolutePath()).isDir())
        return std::nullopt;
    return target;
}

// The number of data events the export wrote: both kinds or the direction's.
std::int64_t exported_events(const CaptureReader& reader, const ExportRequest& request)
{
    // A direction other than "all" is itself the name of the event kind, so it serves as the
    // list's one entry.
    const QStringList kinds = request.direction == u"all"
                                  ? QStringList{QStringLiteral("rx"), QStringLiteral("tx")}
                                  : QStringList{request.direction};
    // The writing functions give no count to use here, so the number comes from a query with the
    // source and range of the export.
    return reader.count_events(kinds, request.source, request.range);
}

void write_export(const CaptureReader& reader, const QString& target, const ExportRequest& request)
{
    // Both formats share one handler, so a taken target is told in the same way whichever of them
    // was written.
    try {
        if (request.format == u"bin") {
            reader.export_raw(target, request.source, request.direction, request.range, nullptr,
                              request.overwrite);
            return;
        }
        TextExportOptions options;
        options.filter = {request.source, request.direction};
        options.codec = request.codec;
        options.invisible = request.invisible;
        options.range = request.range;
        options.overwrite = request.overwrite;
        reader.export_text(target, options);
    } catch (const CaptureError& error) {
        // The target appeared while the export was written.
        if (!request.overwrite && error.kind == CaptureErrorKind::os && error.code == EEXIST)
            throw TargetTaken{};
        // Other errors, and EEXIST when overwriting was allowed, go on to review(), which answers
        // with their text.
        throw;
    }
}

Json export_capture(const Json& args, ToolCall& call)
{
    // Options are checked before the target, as the target's extension is compared with a format
    // that must already be known.
    if (const char* error = export_options_error(args))
        return failure(error);
    const ExportRequest request = export_request(args);
    const std::optional<QString> target = export_target(args.at("target_path"), text_arg(args, "path"),
                                                        request.format);
    if (!target)
        return failure("bad_export_path");
    // TargetTaken can come from two places, the check before the write and the write itself; both
    // end in the one handler below.
    try {
        return review(args.at("path"), call, [&](const CaptureReader& reader) {
            // An empty source takes in every source and needs no lookup. An unknown one ends the
            // call before a file is written.
            if (!request.source.isEmpty() && !reader.sources().contains(utf8(request.source)))
                throw value_error(NO_SOURCE);
            // This early check spares the work of an export that would be refused. A file that
            // appears after it is still caught in write_export().
            if (!request.overwrite && QFileInfo::exists(*target))
                throw TargetTaken{};
            write_export(reader, *target, request);
            // The size is read from the finished file, which is why the write has to come before
            // this answer is built.
            return Json{{"path", utf8(*target)},
                        {"format", utf8(request.format)},
                        {"bytes", QFileInfo(*target).size()},
                        {"events", exported_events(reader, request)}};
        });
    } catch (const TargetTaken&) {
        // The path is part of the answer so that the client learns which file is in the way, in
        // its absolute form.
        return {{"ok", false}, {"error", "target_exists"}, {"path", utf8(*target)}};
    }
}

// ---- The table -----------------------------------------------------------------

Param param(const char* name, ParamType type, const char* description,
            std::optional<Json> fallback = std::nullopt, bool nullable = false)
{
    // An absent fallback leaves default_value empty, which is not the same as a default of JSON
    // null.
    Param made;
    made.name = name;
    made.type = type;
    made.description = description;
    made.default_value = std::move(fallback);
    made.nullable = nullable;
    return made;
}

Param optional(const char* name, ParamType type, const char* description)
{
    // The default is a JSON null, and nullable lets a client send that null itself, so both ways
    // reach the tool as the same value.
    return param(name, type, description, Json(nullptr), true);
}

}  // namespace

std::vector<Tool> capture_file_tools()
{
    // The result is not needed; the call just has the object built now instead of during the first
    // tool call.
    recovery_copies();
    using T = ParamType;
    // These four parameters are built once and copied into the tools below, so a change of text or
    // default reaches each tool that lists them.
    const Param path = param("path", T::string, ".uartcap 采集文件路径");
    const Param source = optional("source", T::string, "只看此来源（会话编号）的事件；为空时包括全部来源");
    const Param direction = param("direction", T::string,
                                  "方向：all、rx 或 tx；rx 或 tx 只保留该方向的数据事件", Json("all"));
    const Param codec = param("codec", T::string,
                              "解码字符集：auto 按采集时的会话设置，或 ascii、utf-8、utf-16、gbk、gb2312",
                              Json("auto"));
    // The figures in these texts and defaults, such as 20, 2048 and 4096, repeat the constants at
    // the top and must change with them. A tool's name must also stand in TOOL_ORDER, or the
    // catalogue leaves it out.
    return {
        {"capture_summary",
         "读取 .uartcap 采集文件的来源、事件数、原始字节数和故障数。",
         {path},
         capture_summary},
        {"capture_page",
         "按索引分页读取采集事件，每个事件显示前 2048 字节，完整字节可用 capture_event_bytes 分段读取。",
         {path, param("offset", T::integer, "起始事件索引，从 0 开始", Json(0)),
          param("limit", T::integer, "本页最多事件数，1 到 20", Json(20)), source, direction, codec},
         capture_page},
        {"capture_search",
         "在接收的数据块之间跨块查找文本或原始十六进制字节，并返回匹配事件的索引。",
         {path, param("query", T::string, "要查找的文本，或十六进制字节"),
          param("hex_query", T::boolean, "为 true 时 query 按十六进制字节查找", Json(false)),
          param("start", T::integer, "从此事件索引起查找", Json(0)), source, direction, codec},
         capture_search},
        {"capture_event_bytes",
         "按事件编号和字节偏移读取一个事件完整原始数据中的一段，每次最多 4096 字节。",
         {path, param("event_id", T::integer, "事件编号"),
          param("offset", T::integer, "起始字节偏移", Json(0)),
          param("length", T::integer, "读取字节数，1 到 4096", Json(4096))},
         capture_event_bytes},
        {"capture_events",
         "按 (mono, id) 游标读取事件元数据和最多 256 字节的预览，深翻页不会重放之前的事件。",
         {path, optional("cursor", T::object, "上一页返回的 next_cursor；为空时从头读取"),
          param("limit", T::integer, "最多事件数，1 到 100", Json(100)), source, direction},
         capture_events},
        {"capture_seek_time",
         "查找某个 ISO 时间起的第一个事件及其前一位置的游标，较旧的文件可能需要按顺序扫描。",
         {path, param("observed_at", T::string, "ISO 8601 时间；不带时区时按本机时区"), source, direction},
         capture_seek_time},
        {"export_capture",
         "导出一路来源和一个方向的原始 .bin 或 UTF-8 文本 .txt，默认写入一个新的唯一文件而不覆盖任何文件。",
         {path, param("format", T::string, "导出格式：bin 或 txt"), source, direction,
          optional("target_path", T::string, "导出文件路径；为空时在数据文件夹的 exports 中新建"),
          optional("first_event_id", T::integer, "从此事件编号起导出（含）"),
          optional("last_event_id", T::integer, "导出到此事件编号为止（含）"),
          param("overwrite", T::boolean, "目标文件已存在时是否覆盖", Json(false)), codec,
          param("invisible", T::boolean, "txt 导出时是否把不可见字符写成转义形式", Json(false))},
         export_capture},
    };
}

}  // namespace nv::mcp
