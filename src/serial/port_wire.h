#pragma once
// The messages between an instance and its port process, and the framing on
// the two pipes that carry them.
//
// A frame is a 4-byte little-endian payload length followed by the payload.
// Commands are CBOR; events, the stream that carries received bytes, have a
// fixed binary head with their data behind a length, and CBOR only for their
// rarely set fields. Both keep bytes as bytes and doubles bit for bit, so
// every field crosses whole. A reader never trusts the stream: an oversized
// length, a payload of the wrong form, a missing or mistyped field, or a
// stream that ends inside a frame is a WireError.

#include "json_form.h"
#include "serial/serial_port.h"
#include "serial/serial_worker.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <variant>

namespace nv {

// Far above the largest honest message (a 1 MiB write with its metadata).
inline constexpr std::int64_t MAX_FRAME_BYTES = 64 * 1024 * 1024;
inline constexpr int FRAME_HEADER_BYTES = 4;

// A message on the port process's pipes that breaks the wire format.
class WireError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

// Commands, instance to port process.
struct RepeatSnapshot {
    QByteArray data;
    std::int64_t interval_ms = 0;
    Json metadata = Json::object();
    friend bool operator==(const RepeatSnapshot&, const RepeatSnapshot&) = default;
};
// The periodic repeat the port process should hold. `reset` counts the
// owner's stop_repeat calls, so a stop is never lost behind a later setting.
struct RepeatControl {
    std::int64_t generation = 0;
    std::int64_t reset = 0;
    std::optional<RepeatSnapshot> snapshot;
    friend bool operator==(const RepeatControl&, const RepeatControl&) = default;
};
struct SeriesStart {
    QByteArray data;
    std::int64_t interval_ms = 0;
    Json metadata = Json::object();
    Json count;  // the count as the owner gave it, checked on both sides
    QString task_id;
    std::int64_t generation = 0;
};
struct SeriesStop {
    QString task_id;
    std::int64_t generation = 0;
};
struct WriteCommand {
    WriteRequest request;
};
struct BarrierCommand {
    std::int64_t token = 0;
};
struct CaptureBoundaryCommand {
    std::int64_t token = 0;
};
// A "clock" is wanted at or after `mono` (SerialWorker::observe_until).
struct ObserveCommand {
    double mono = 0;
};
using PortCommand = std::variant<RepeatControl, SeriesStart, SeriesStop, WriteCommand, BarrierCommand,
                                 CaptureBoundaryCommand, ObserveCommand>;

// "repeat", "series_start", "series_stop", "write", "barrier", "capture_boundary", "observe".
QString command_kind(const PortCommand& command);

// Whole frames, header included.
QByteArray encode_command(const PortCommand& command);
QByteArray encode_event(const SerialEvent& event);
// From a frame's payload (header removed). Throw WireError.
PortCommand decode_command(QByteArrayView payload);
SerialEvent decode_event(QByteArrayView payload);

// The port settings as one line of JSON, for the port process's arguments.
QByteArray encode_config(const PortConfig& cfg);
// Throws WireError for anything but a complete settings object.
PortConfig decode_config(QByteArrayView line);

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : _fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : _fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int _fd = -1;
};

// Both ends of a pipe made with O_CLOEXEC. Throws an os SerialError.
struct PipeEnds {
    UniqueFd read;
    UniqueFd write;
};
PipeEnds make_pipe();

// Broken pipes are reported by write(); every process of the program ignores the signal.
void ignore_broken_pipe_signal();

// Writes all of `bytes`; false once the pipe is broken or closed.
bool write_all(int fd, QByteArrayView bytes);

// Cuts the frames out of a byte stream read from one descriptor.
class FrameReader {
public:
    enum class Result { frame, timeout, end };

    // A readable `wake_fd` (an eventfd, cleared here) ends a wait early as a time-out.
    explicit FrameReader(int fd, int wake_fd = -1) : _fd(fd), _wake_fd(wake_fd) {}

    // Waits up to `timeout_ms` (negative: no limit) for one whole frame and
    // puts its payload into `payload`. `end` once the stream ended cleanly or
    // reading failed. Throws WireError for a bad length or a stream that
    // ends inside a frame.
    Result next(QByteArray& payload, int timeout_ms);
    // The same without a copy: `payload` views the reader's buffer and stays
    // valid until the next call.
    Result next_view(QByteArrayView& payload, int timeout_ms);

    // After a read that emptied the descriptor, the next one waits until
    // `ms` have passed: frames written meanwhile come in that read together,
    // so a stream of small frames costs a wake-up per period, not per frame.
    // The wake descriptor still ends such a wait at once.
    void pace_reads(int ms) { _pace = std::chrono::milliseconds(ms); }

private:
    using Clock = std::chrono::steady_clock;

    // The next whole frame of the bytes read so far; throws for a bad length.
    std::optional<QByteArrayView> _cut();
    // Waits up to `wait_ms` for the wake descriptor alone; true (cleared) when it woke.
    bool _sleep_unless_woken(int wait_ms);
    void _clear_wake();

    int _fd;
    int _wake_fd;
    QByteArray _buffer;
    qsizetype _start = 0;  // first unread byte of _buffer
    std::chrono::milliseconds _pace{0};
    std::optional<Clock::time_point> _next_read;  // paced: no read before this
};

}  // namespace nv
