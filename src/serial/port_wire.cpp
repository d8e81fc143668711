/*
 * Converts commands, events and port settings to bytes and back, and moves framed messages over
 * pipes. A command travels as a CBOR map of kind and value, an event as a fixed binary head with
 * its data and an optional CBOR map, and the settings as one line of JSON without a frame.
 * Commands and events start with a four-byte length, by which FrameReader cuts payloads out of the
 * stream for decode_command or decode_event. The decoders check presence, type and range field by
 * field and throw WireError on a mismatch, so a changed field has to change on the writing and the
 * reading side together.
 */
#include "serial/port_wire.h"

#include "text_rules.h"
#include "workspace/types.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace nv {
namespace {

constexpr int MAX_DEPTH = 512;
constexpr qsizetype READ_CHUNK = 65536;

// ---- CBOR with a nesting limit -------------------------------------------------

// The DOM builder, refusing nesting deeper than MAX_DEPTH: the CBOR reader
// recurses once per level, so a stream of array headers must not reach it.
class DepthLimitedSax : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    // With exceptions off the builder records an error and returns false; parse_cbor asks
    // is_errored for it afterwards.
    explicit DepthLimitedSax(Json& root) : json_sax_dom_parser(root, false) {}

    // _enter comes first, so a refused level never reaches the builder, and the false it returns
    // makes the parser stop. Level 512 still passes, level 513 does not.
    bool start_object(std::size_t size) { return _enter() && json_sax_dom_parser::start_object(size); }
    bool start_array(std::size_t size) { return _enter() && json_sax_dom_parser::start_array(size); }
    bool end_object()
    {
        // Counting down again makes the limit one of depth, not of the number of containers:
        // [[],[]] reaches 2, never 3.
        --_depth;
        return json_sax_dom_parser::end_object();
    }
    bool end_array()
    {
        --_depth;
        return json_sax_dom_parser::end_array();
    }

private:
    bool _enter() { return ++_depth <= MAX_DEPTH; }
    int _depth = 0;
};

// Parses exactly one value: sax_parse is strict by default, so bytes left over after it count as
// an error too. Every failure, whether reported by the return value, the builder or an exception,
// becomes the same WireError.
Json parse_cbor(QByteArrayView payload)
{
    Json root;
    DepthLimitedSax sax(root);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(payload.data());
    bool parsed = false;
    try {
        // The builder still throws for sizes beyond its limits, whatever it was told.
        parsed = Json::sax_parse(begin, begin + payload.size(), &sax, nlohmann::json::input_format_t::cbor)
                 && !sax.is_errored();
    } catch (const Json::exception&) {
    }
    if (!parsed)
        throw WireError(QStringLiteral("port process message is not valid CBOR"));
    return root;
}

QByteArray frame(const Json& message)
{
    std::vector<std::uint8_t> payload;
    Json::to_cbor(message, payload);
    const auto size = static_cast<std::uint32_t>(payload.size());
    QByteArray out;
    out.reserve(FRAME_HEADER_BYTES + static_cast<qsizetype>(payload.size()));
    // The low byte goes first, as _cut reads it: a payload of 300 bytes gets the header 2c 01 00
    // 00.
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((size >> shift) & 0xff));
    out.append(reinterpret_cast<const char*>(payload.data()), static_cast<qsizetype>(payload.size()));
    return out;
}

// ---- typed field access --------------------------------------------------------

[[noreturn]] void bad_field(const char* key)
{
    throw WireError(
        QStringLiteral("port process message has a bad field \"%1\"").arg(QLatin1StringView(key)));
}

// The result refers into `object`, so it must not outlive the message. A missing key and a value
// that is no object fail alike.
const Json& field(const Json& object, const char* key)
{
    if (!object.is_object())
        bad_field(key);
    const auto found = object.find(key);
    if (found == object.end())
        bad_field(key);
    return *found;
}

// A key holding null counts as present, and the typed readers then refuse it. Leaving the key out
// is the way to say that an optional field is not set.
bool has(const Json& object, const char* key) { return object.is_object() && object.contains(key); }

std::optional<std::int64_t> as_int64(const Json& value)
{
    // The unsigned test has to come first, because is_number_integer is true for unsigned values
    // as well. The parser stores non-negative numbers as unsigned; 9223372036854775808 would turn
    // negative in the conversion and is refused instead. Floating-point values are refused even
    // when whole.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= INT64_MAX ? std::optional(value.get<std::int64_t>())
                                                       : std::nullopt;
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

std::int64_t integer(const Json& object, const char* key)
{
    if (const std::optional<std::int64_t> value = as_int64(field(object, key)))
        return *value;
    // bad_field does not return, so no value is needed after it.
    bad_field(key);
}

double number(const Json& object, const char* key)
{
    const Json& value = field(object, key);
    // Integers are accepted too and converted, unlike in integer(), which takes no floating-point
    // value.
    if (!value.is_number())
        bad_field(key);
    return value.get<double>();
}

bool boolean(const Json& object, const char* key)
{
    const Json& value = field(object, key);
    if (!value.is_boolean())
        bad_field(key);
    return value.get<bool>();
}

QString text(const Json& object, const char* key)
{
    const Json& value = field(object, key);
    if (!value.is_string())
        bad_field(key);
    return from_utf8(value.get_ref<const std::string&>());
}

Json bytes_value(const QByteArray& bytes)
{
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    // A CBOR byte string carries any byte, zero included, without a text encoding. bytes() accepts
    // only this type, so data must not be written as a string.
    return Json::binary(std::vector<std::uint8_t>(begin, begin + bytes.size()));
}

QByteArray bytes(const Json& object, const char* key)
{
    const Json& value = field(object, key);
    if (!value.is_binary())
        bad_field(key);
    const auto& binary = value.get_binary();
    // This constructor copies, so the result stays valid after the parsed message is gone.
    return QByteArray(reinterpret_cast<const char*>(binary.data()), static_cast<qsizetype>(binary.size()));
}

Json metadata(const Json& object, const char* key)
{
    const Json& value = field(object, key);
    if (!value.is_object())
        bad_field(key);
    return value;
}

// The two numbers are told apart by position alone: microseconds first, then the offset in
// seconds. wall() reads them in the same order.
Json wall_value(const WallTime& time) { return Json::array({time.epoch_us, time.utc_offset_s}); }

WallTime wall(const Json& object, const char* key)
{
    const Json& value = field(object, key);
    if (!value.is_array() || value.size() != 2)
        bad_field(key);
    const std::optional<std::int64_t> us = as_int64(value[0]);
    const std::optional<std::int64_t> offset = as_int64(value[1]);
    // The range is tested before the cast, which would otherwise cut a larger offset down to some
    // other 32-bit value.
    if (!us || !offset || *offset < INT32_MIN || *offset > INT32_MAX)
        bad_field(key);
    return WallTime{*us, static_cast<std::int32_t>(*offset)};
}

// Only absence gives nullopt. A field that is present but malformed still throws through `read`,
// so a damaged message is not mistaken for one without the field.
template <class T, class Read>
std::optional<T> optional_field(const Json& object, const char* key, Read read)
{
    if (!has(object, key))
        return std::nullopt;
    return read(object, key);
}

// The counterpart of optional_field: an unset value writes no key at all, since a null would be
// refused by the reader.
template <class T, class Write>
void put_optional(Json& object, const char* key, const std::optional<T>& value, Write write)
{
    if (value)
        object[key] = write(*value);
}

// ---- write requests and events ------------------------------------------------

Json request_value(const WriteRequest& request)
{
    // Metadata that is not an object is sent as an empty one, because metadata() on the reading
    // side accepts objects only.
    Json out{{"id", request.id},
             {"data", bytes_value(request.data)},
             {"metadata", request.metadata.is_object() ? request.metadata : Json::object()},
             {"queued_at", wall_value(request.queued_at)},
             {"queued_mono", request.queued_mono},
             {"status", utf8(request.status)},
             {"written", request.written}};
    put_optional(out, "started_at", request.started_at, wall_value);
    put_optional(out, "started_mono", request.started_mono, [](double v) { return Json(v); });
    put_optional(out, "scheduled_mono", request.scheduled_mono, [](double v) { return Json(v); });
    put_optional(out, "repeat_generation", request.repeat_generation, [](std::int64_t v) { return Json(v); });
    return out;
}

WriteRequest read_request(const Json& value)
{
    WriteRequest request;
    request.id = integer(value, "id");
    request.data = bytes(value, "data");
    request.metadata = metadata(value, "metadata");
    request.queued_at = wall(value, "queued_at");
    request.queued_mono = number(value, "queued_mono");
    request.started_at = optional_field<WallTime>(value, "started_at", wall);
    request.started_mono = optional_field<double>(value, "started_mono", number);
    request.status = text(value, "status");
    request.written = integer(value, "written");
    request.scheduled_mono = optional_field<double>(value, "scheduled_mono", number);
    request.repeat_generation = optional_field<std::int64_t>(value, "repeat_generation", integer);
    // Tested once both fields are read: a request of 10 bytes may report 0 to 10 written. Code
    // that takes the rest of the data from `written` can then rely on staying inside it.
    if (request.written < 0 || request.written > request.data.size())
        bad_field("written");
    return request;
}

// ---- events -------------------------------------------------------------------
//
// Events are by far the most frequent messages, and most are received bytes:
// their plain fields travel in a fixed head (host byte order: both ends are
// this program on one machine), the data behind its length, then the fields
// that are rarely set as one CBOR map, left empty when all have their
// defaults. The tag keeps an event apart from any CBOR message.

constexpr char EVENT_TAG = 'E';
// A table index shares this byte, so no index may ever reach 255.
constexpr unsigned char CUSTOM_KIND = 0xff;  // a kind outside the table: its text is a rare field
// Tag and kind, sequence, mono, epoch_us, utc_offset_s and the data length: 34 bytes. The length
// of the rare fields follows the data and is not counted here.
constexpr qsizetype EVENT_HEAD_BYTES = 2 + 8 + 8 + 8 + 4 + 4;

// Copies the value's bytes as they lie in memory, so the type of the argument sets the width on
// the wire. decode_event must name the same type at the same place.
template <class T>
void put_plain(QByteArray& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads a payload front to back; running past its end is a WireError.
class PlainReader {
public:
    // Keeps only a view: the payload must live as long as the reader and whatever bytes()
    // returned.
    explicit PlainReader(QByteArrayView payload) : _rest(payload) {}

    char byte() { return bytes(1).front(); }
    template <class T>
    T plain()
    {
        T value;
        // memcpy is needed because the fields are not aligned: mono, for one, starts at offset 10
        // of the payload.
        std::memcpy(&value, bytes(sizeof value).data(), sizeof value);
        return value;
    }
    QByteArrayView bytes(qsizetype size)
    {
        // A length taken from the message is held against what is really left before anything is
        // copied. With 20 bytes remaining, a claimed 1000 throws here.
        if (size > _rest.size())
            throw WireError(QStringLiteral("port process event is cut short"));
        const QByteArrayView taken = _rest.first(size);
        _rest = _rest.sliced(size);
        return taken;
    }
    bool at_end() const { return _rest.isEmpty(); }

private:
    QByteArrayView _rest;
};

// The position in SERIAL_EVENT_KINDS is the number sent, so both ends need the same table in the
// same order. The answer -1 leads encode_event to send the kind as text.
qsizetype event_kind_index(const QString& kind)
{
    const auto found = std::find(SERIAL_EVENT_KINDS.begin(), SERIAL_EVENT_KINDS.end(), kind);
    return found == SERIAL_EVENT_KINDS.end() ? -1 : found - SERIAL_EVENT_KINDS.begin();
}

// Shared texts, so a decoded event's kind costs no allocation.
const QString& event_kind_text(std::size_t index)
{
    // Built on first use, which the language makes safe between threads. The index is not checked
    // here; decode_event compares it with the table's size before calling.
    static const std::array<QString, SERIAL_EVENT_KINDS.size()> texts = [] {
        std::array<QString, SERIAL_EVENT_KINDS.size()> made;
        for (std::size_t i = 0; i < made.size(); ++i)
            made[i] = SERIAL_EVENT_KINDS[i];
        return made;
    }();
    return texts[index];
}

// Holds only what differs from the defaults, so a plain received chunk gives an empty object and
// costs no CBOR. The reader leaves absent fields as a new SerialEvent has them, so the values
// compared with here must remain that type's defaults.
Json rare_fields(const SerialEvent& event, bool custom_kind)
{
    Json out = Json::object();
    if (custom_kind)
        out["kind"] = utf8(event.kind);
    if (event.status != WRITE_COMPLETE)
        out["status"] = utf8(event.status);
    if (event.skipped_periods != 0)
        out["skipped_periods"] = event.skipped_periods;
    put_optional(out, "request", event.request, request_value);
    put_optional(out, "repeat_generation", event.repeat_generation, [](std::int64_t v) { return Json(v); });
    put_optional(out, "task_id", event.task_id, [](const QString& v) { return Json(utf8(v)); });
    put_optional(out, "details", event.details, [](const Json& v) { return v; });
    return out;
}

void read_rare_fields(const Json& value, SerialEvent& event, bool custom_kind)
{
    if (!value.is_object())
        throw WireError(QStringLiteral("port process event has bad rare fields"));
    // The kind text is required with CUSTOM_KIND and refused with a table index, so a message
    // cannot name two different kinds.
    if (custom_kind)
        event.kind = text(value, "kind");
    else if (has(value, "kind"))
        bad_field("kind");
    if (has(value, "status"))
        event.status = text(value, "status");
    if (has(value, "skipped_periods"))
        event.skipped_periods = integer(value, "skipped_periods");
    if (has(value, "request"))
        event.request = read_request(field(value, "request"));
    event.repeat_generation = optional_field<std::int64_t>(value, "repeat_generation", integer);
    event.task_id = optional_field<QString>(value, "task_id", text);
    if (has(value, "details"))
        event.details = field(value, "details");
}

// ---- commands -----------------------------------------------------------------

Json snapshot_value(const RepeatSnapshot& snapshot)
{
    return Json{{"data", bytes_value(snapshot.data)},
                {"interval_ms", snapshot.interval_ms},
                {"metadata", snapshot.metadata}};
}

Json command_value(const RepeatControl& c)
{
    Json out{{"generation", c.generation}, {"reset", c.reset}};
    // A missing snapshot has a meaning of its own: the port process then stops the repeat instead
    // of setting one.
    put_optional(out, "snapshot", c.snapshot, snapshot_value);
    return out;
}
Json command_value(const SeriesStart& c)
{
    return Json{{"data", bytes_value(c.data)}, {"interval_ms", c.interval_ms},
                {"metadata", c.metadata},      {"count", c.count},
                {"task_id", utf8(c.task_id)},  {"generation", c.generation}};
}
Json command_value(const SeriesStop& c)
{
    return Json{{"task_id", utf8(c.task_id)}, {"generation", c.generation}};
}
// The request's fields stand directly under "value", without a wrapper, and read_write reads them
// from there.
Json command_value(const WriteCommand& c) { return request_value(c.request); }
Json command_value(const BarrierCommand& c) { return Json{{"token", c.token}}; }
Json command_value(const CaptureBoundaryCommand& c) { return Json{{"token", c.token}}; }
Json command_value(const ObserveCommand& c) { return Json{{"mono", c.mono}}; }

PortCommand read_repeat(const Json& v)
{
    RepeatControl c{integer(v, "generation"), integer(v, "reset"), std::nullopt};
    if (has(v, "snapshot")) {
        const Json& s = field(v, "snapshot");
        c.snapshot = RepeatSnapshot{bytes(s, "data"), integer(s, "interval_ms"), metadata(s, "metadata")};
    }
    return c;
}
PortCommand read_series_start(const Json& v)
{
    // The count is passed on as the JSON value it arrived as, with no type check here. The port
    // process gives it to set_repeat, where most SerialErrors end as a failed series rather than a
    // failed link.
    return SeriesStart{bytes(v, "data"),  integer(v, "interval_ms"), metadata(v, "metadata"),
                       field(v, "count"), text(v, "task_id"),        integer(v, "generation")};
}
PortCommand read_series_stop(const Json& v)
{
    return SeriesStop{text(v, "task_id"), integer(v, "generation")};
}
PortCommand read_write(const Json& v) { return WriteCommand{read_request(v)}; }
PortCommand read_barrier(const Json& v) { return BarrierCommand{integer(v, "token")}; }
PortCommand read_capture_boundary(const Json& v) { return CaptureBoundaryCommand{integer(v, "token")}; }
PortCommand read_observe(const Json& v) { return ObserveCommand{number(v, "mono")}; }

// Ties a command's name on the wire to its decoder. Encoding finds the entry by the variant's
// index, decoding by the name.
struct CommandEntry {
    const char* kind;
    PortCommand (*read)(const Json&);
};
// In the order of the PortCommand alternatives: the index picks the kind.
constexpr CommandEntry COMMANDS[] = {
    {"repeat", read_repeat},           {"series_start", read_series_start},
    {"series_stop", read_series_stop}, {"write", read_write},
    {"barrier", read_barrier},         {"capture_boundary", read_capture_boundary},
    {"observe", read_observe},
};
// Catches an alternative without an entry, but not two entries in the wrong order; the order has
// to be kept by hand.
static_assert(std::size(COMMANDS) == std::variant_size_v<PortCommand>);

// ---- port settings ------------------------------------------------------------

std::int64_t bounded_int(const Json& object, const char* key)
{
    // Guarantees that decode_config can cast to int without loss. It is a range of storage only: a
    // baud rate of 0 passes.
    const std::int64_t value = integer(object, key);
    if (value < 0 || value > INT32_MAX)
        bad_field(key);
    return value;
}

}  // namespace

// ---- messages -------------------------------------------------------------------

QString command_kind(const PortCommand& command) { return QLatin1StringView(COMMANDS[command.index()].kind); }

QByteArray encode_command(const PortCommand& command)
{
    // The visit picks the command_value overload by type and the table picks the name by index, so
    // both follow from the same variant.
    const Json value = std::visit([](const auto& c) { return command_value(c); }, command);
    return frame(Json{{"kind", COMMANDS[command.index()].kind}, {"value", value}});
}

PortCommand decode_command(QByteArrayView payload)
{
    const Json message = parse_cbor(payload);
    const QString kind = text(message, "kind");
    // Matched by name, not by position. An unknown name is an error and not skipped; in the port
    // process it fails the link.
    for (const CommandEntry& entry : COMMANDS) {
        if (kind == QLatin1StringView(entry.kind))
            return entry.read(field(message, "value"));
    }
    throw WireError(QStringLiteral("port process command kind is unknown"));
}

QByteArray encode_event(const SerialEvent& event)
{
    const qsizetype kind = event_kind_index(event.kind);
    Json rare = rare_fields(event, kind < 0);
    std::vector<std::uint8_t> rare_cbor;
    if (!rare.empty())
        Json::to_cbor(rare, rare_cbor);
    // The extra 4 is the length field of the rare fields, present even when there are none. An
    // event with 100 data bytes and no rare fields has a payload of 34 + 100 + 4 = 138 bytes.
    const qsizetype payload = EVENT_HEAD_BYTES + event.data.size() + 4
                              + static_cast<qsizetype>(rare_cbor.size());
    // FrameReader refuses lengths above the same limit, so an oversized event has to fail here,
    // before any of it is on the pipe.
    if (payload > MAX_FRAME_BYTES)
        throw WireError(QStringLiteral("port process message is too large"));

    QByteArray out;
    out.reserve(FRAME_HEADER_BYTES + payload);
    // Counts the payload only, not these four bytes. On a little-endian host put_plain gives the
    // order in which _cut reads them.
    put_plain(out, static_cast<std::uint32_t>(payload));
    out.append(EVENT_TAG);
    out.append(static_cast<char>(kind < 0 ? CUSTOM_KIND : kind));
    // From here on the order and the widths are the format itself: decode_event reads the same
    // fields in the same sequence, with no names to go by.
    put_plain(out, event.sequence);
    put_plain(out, event.mono);
    put_plain(out, event.when.epoch_us);
    put_plain(out, event.when.utc_offset_s);
    put_plain(out, static_cast<std::uint32_t>(event.data.size()));
    out.append(event.data);
    put_plain(out, static_cast<std::uint32_t>(rare_cbor.size()));
    out.append(reinterpret_cast<const char*>(rare_cbor.data()), static_cast<qsizetype>(rare_cbor.size()));
    return out;
}

SerialEvent decode_event(QByteArrayView payload)
{
    PlainReader in(payload);
    if (in.byte() != EVENT_TAG)
        throw WireError(QStringLiteral("port process message is not an event"));
    const auto kind = static_cast<unsigned char>(in.byte());
    SerialEvent event;
    event.sequence = in.plain<std::int64_t>();
    event.mono = in.plain<double>();
    event.when.epoch_us = in.plain<std::int64_t>();
    event.when.utc_offset_s = in.plain<std::int32_t>();
    // The length is read first, being the argument, and bytes() then checks it. toByteArray
    // copies, so the event outlives the reader's buffer.
    event.data = in.bytes(in.plain<std::uint32_t>()).toByteArray();
    const QByteArrayView rare = in.bytes(in.plain<std::uint32_t>());
    // Both inner lengths must use up the payload exactly; a remainder means that they disagree
    // with the frame's length.
    if (!in.at_end())
        throw WireError(QStringLiteral("port process event has trailing bytes"));
    // Numbers between the end of the table and 255 belong to no kind and are refused.
    if (kind < SERIAL_EVENT_KINDS.size())
        event.kind = event_kind_text(kind);
    else if (kind != CUSTOM_KIND)
        bad_field("kind");
    // A custom kind has its text among the rare fields, so it cannot come without them. For a
    // table kind an empty part simply means defaults.
    if (!rare.isEmpty())
        read_rare_fields(parse_cbor(rare), event, kind == CUSTOM_KIND);
    else if (kind == CUSTOM_KIND)
        bad_field("kind");
    return event;
}

QByteArray encode_config(const PortConfig& cfg)
{
    // decode_config demands exactly as many keys as ELECTRICAL has. A new setting therefore needs
    // an entry there, a line here and a line in decode_config.
    const Json value{{"port", utf8(cfg.port)},
                     {"baud", cfg.baud},
                     {"data_bits", cfg.data_bits},
                     {"parity", utf8(cfg.parity)},
                     {"stop_bits", cfg.stop_bits},
                     {"flow", utf8(cfg.flow)},
                     {"rts", cfg.rts},
                     {"dtr", cfg.dtr}};
    return QByteArray::fromStdString(dump_line(value));
}

PortConfig decode_config(QByteArrayView line)
{
    const std::optional<Json> value = parse_strict(std::string_view(line.data(), line.size()));
    // Every key read below is required, so with the count fixed as well there is no room for an
    // unknown or missing setting.
    if (!value || !value->is_object() || value->size() != ELECTRICAL.size())
        throw WireError(QStringLiteral("port process settings are not a settings object"));
    PortConfig cfg;
    cfg.port = text(*value, "port");
    cfg.baud = static_cast<int>(bounded_int(*value, "baud"));
    cfg.data_bits = static_cast<int>(bounded_int(*value, "data_bits"));
    cfg.parity = text(*value, "parity");
    cfg.stop_bits = number(*value, "stop_bits");
    cfg.flow = text(*value, "flow");
    cfg.rts = boolean(*value, "rts");
    cfg.dtr = boolean(*value, "dtr");
    return cfg;
}

// ---- descriptors and pipes -----------------------------------------------------

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // Closes the descriptor held so far and leaves `other` with -1, so that a descriptor has one
    // owner at a time.
    if (this != &other)
        reset(other.release());
    return *this;
}

// Gives the descriptor away without closing it; from then on the caller has to close it.
int UniqueFd::release() { return std::exchange(_fd, -1); }

// -1 stands for no descriptor. `fd` must not be the one already held, which would be closed here
// and its number kept.
void UniqueFd::reset(int fd)
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = fd;
}

PipeEnds make_pipe()
{
    int fds[2];
    // O_CLOEXEC is set in the same call that makes the pipe, so a program started from another
    // thread at that moment cannot inherit an end. A stray copy of the write end would keep the
    // reader from ever seeing the end of the stream.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        // Kept at once, since the calls that build the message may change errno.
        const int code = errno;
        throw SerialError(
            SerialErrorKind::os,
            QStringLiteral("无法创建串口进程管道：%1").arg(QString::fromLocal8Bit(std::strerror(code))),
            code);
    }
    return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Applies to the whole process. Writing to a pipe without a reader then fails with EPIPE, which
// write_all answers with false, instead of ending the process.
void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

// Meant for a blocking descriptor: EAGAIN counts as a failure like any other. After false, part of
// the bytes may already be out, so no further frame can follow on that pipe. Empty input succeeds
// without a write.
bool write_all(int fd, QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

// ---- frame reader ---------------------------------------------------------------

std::optional<QByteArrayView> FrameReader::_cut()
{
    // Takes nothing until the whole frame is there. With a header saying 10 and only 6 payload
    // bytes buffered it returns nullopt and leaves _start alone; once the other 4 have come,
    // _start moves on by 14.
    const qsizetype available = _buffer.size() - _start;
    if (available < FRAME_HEADER_BYTES)
        return std::nullopt;
    const auto* head = reinterpret_cast<const unsigned char*>(_buffer.constData() + _start);
    // The top byte is widened to unsigned first, because from 0x80 up its shift would reach the
    // sign bit of an int.
    const std::uint32_t size = head[0] | (head[1] << 8) | (head[2] << 16) | (std::uint32_t(head[3]) << 24);
    // Refused as soon as the header is in, before the payload is awaited, so that a wrong length
    // cannot make the buffer grow towards it.
    if (size == 0 || size > MAX_FRAME_BYTES)
        throw WireError(QStringLiteral("port process message length %1 is out of range").arg(size));
    if (available - FRAME_HEADER_BYTES < static_cast<qsizetype>(size))
        return std::nullopt;
    const QByteArrayView payload(_buffer.constData() + _start + FRAME_HEADER_BYTES, size);
    _start += FRAME_HEADER_BYTES + size;
    return payload;
}

FrameReader::Result FrameReader::next(QByteArray& payload, int timeout_ms)
{
    QByteArrayView view;
    const Result result = next_view(view, timeout_ms);
    // On timeout or end the caller's `payload` keeps its old content. The copy made here stays
    // valid across later calls, unlike the view of next_view.
    if (result == Result::frame)
        payload = view.toByteArray();
    return result;
}

// Takes the pending wake-up off the descriptor; left there, it would make the next poll return at
// once again. What was read does not matter.
void FrameReader::_clear_wake()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t ignored = ::read(_wake_fd, &count, sizeof count);
}

bool FrameReader::_sleep_unless_woken(int wait_ms)
{
    pollfd wake{_wake_fd, POLLIN, 0};
    // Without a wake descriptor poll watches nothing and is a plain sleep. A sleep cut short by a
    // signal also answers false and counts as slept.
    if (::poll(&wake, _wake_fd < 0 ? 0 : 1, wait_ms) <= 0)
        return false;
    _clear_wake();
    return true;
}

FrameReader::Result FrameReader::next_view(QByteArrayView& payload, int timeout_ms)
{
    // Fixed once, so that partial frames and interrupted polls cannot stretch the caller's
    // timeout. A negative timeout waits without limit and never looks at the deadline.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Frames already buffered go out first, before any pause, poll or read, even with a
        // timeout of 0.
        if (std::optional<QByteArrayView> whole = _cut()) {
            payload = *whole;
            return Result::frame;
        }
        int wait = -1;
        if (timeout_ms >= 0) {
            // Rounded up: with 0.4 ms left, rounding down would poll with 0 and report the timeout
            // too early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            wait = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        if (_next_read) {
            const auto pause =
                std::chrono::ceil<std::chrono::milliseconds>(*_next_read - Clock::now()).count();
            if (pause > 0) {
                // The pause is paid out of the caller's timeout. With a pause of 8 ms and 20 ms
                // left it sleeps 8 and polls for up to 12; with only 5 ms left it sleeps 5 and
                // reports a timeout, and _next_read stays set for the next call.
                const int nap = wait < 0 ? static_cast<int>(pause) : std::min(wait, static_cast<int>(pause));
                if (_sleep_unless_woken(nap) || nap < pause)
                    return Result::timeout;
                wait = wait < 0 ? wait : wait - nap;
            }
            _next_read.reset();
        }
        pollfd pfd[2] = {{_fd, POLLIN, 0}, {_wake_fd, POLLIN, 0}};
        const int ready = ::poll(pfd, _wake_fd < 0 ? 1 : 2, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Result::end;
        // Data goes before a wake-up: when both are ready the frame bytes are read and the wake-up
        // stays pending. A wake-up is reported as a timeout, so a caller cannot tell the two apart
        // by the result.
        if (ready > 0 && pfd[1].revents != 0 && pfd[0].revents == 0) {
            _clear_wake();
            return Result::timeout;
        }
        if (ready == 0)
            return Result::timeout;
        // Keep the unread tail at the front so the buffer never grows past one
        // frame. Only here, before a read: the last view handed out stays valid
        // until the next call.
        if (_start > 0) {
            _buffer.remove(0, _start);
            _start = 0;
        }
        const qsizetype old_size = _buffer.size();
        // Makes room for a full chunk; the resize after the read cuts it back to what arrived, or
        // to the old size when the read failed.
        _buffer.resize(old_size + READ_CHUNK);
        const ssize_t n = ::read(_fd, _buffer.data() + old_size, READ_CHUNK);
        _buffer.resize(old_size + std::max<ssize_t>(n, 0));
        // A read shorter than the chunk suggests that the pipe is drained, so the next one waits
        // for _pace and can gather several small messages at once. A full chunk means more may be
        // waiting, and reading goes on without a pause.
        if (_pace.count() > 0 && n > 0 && n < READ_CHUNK)
            _next_read = Clock::now() + _pace;
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            // _start is 0 here and complete frames were cut before the read, so anything still
            // buffered is the beginning of a frame that can no longer be completed. An end between
            // two frames is the normal Result::end.
            if (!_buffer.isEmpty())
                throw WireError(QStringLiteral("port process message stream ended inside a message"));
            return Result::end;
        }
    }
}

}  // namespace nv
