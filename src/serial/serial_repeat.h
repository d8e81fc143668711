#pragma once
// The repeat plan of a serial worker: a periodic repeat of one payload or a
// fixed-count series, kept on a fixed grid of due times. Overdue periods are
// skipped in one step and reported, never caught up.
//
// Only the plan's values and the arithmetic live here; the worker schedules
// and settles plans under its write lock (serial_worker.h).

#include "json_form.h"
#include "serial/serial_port.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace nv {

inline constexpr std::int64_t REPEAT_MIN_MS = 10;
inline constexpr std::int64_t REPEAT_MAX_MS = 2147483647;
inline constexpr std::int64_t SERIES_MAX_COUNT = 10000;

// The ends of a series.
inline constexpr QLatin1StringView SERIES_COMPLETED("completed");
inline constexpr QLatin1StringView SERIES_CANCELLED("cancelled");
inline constexpr QLatin1StringView SERIES_FAILED("failed");
inline constexpr QLatin1StringView SERIES_UNKNOWN("unknown");

struct RepeatPlan {
    QByteArray data;                 // what each write sends
    Json metadata = Json::object();  // copied into each write's metadata
    double period = 0;               // seconds
    std::int64_t generation = 0;
    std::optional<double> next_mono;    // next due time; absent before the open
    std::optional<std::int64_t> count;  // present exactly for a fixed-count series
    std::optional<QString> task_id;     // the series' task id
    std::int64_t scheduled = 0;         // series writes made
    std::int64_t confirmed = 0;         // series writes completed
    std::int64_t skipped = 0;           // series periods skipped
    std::optional<QString> stop_state;  // "cancelled" while a cancel waits for the write in flight

    bool is_series() const { return count.has_value(); }
    // A series whose every period was written or skipped.
    bool series_done() const { return count && scheduled + skipped >= *count; }
    // "count", "scheduled", "confirmed" and "skipped", in that order.
    Json details() const;
};

// Bits one character takes on the line: start, data, stop and parity bits.
double bits_per_character(const PortConfig& cfg);
// Seconds that `bytes` take on the line at the configured rate.
double line_seconds(const PortConfig& cfg, std::int64_t bytes);

// Checks the arguments of a repeat or series request before any state is
// touched. Throws value SerialErrors with the texts shown to the user.
// `count` is the JSON value an agent gave (null when absent).
void check_repeat_request(const PortConfig& cfg, const QByteArray& data, std::int64_t interval_ms,
                          const Json& count, const std::optional<QString>& task_id);

// The periods to skip when the period due at `due` is still unwritten at
// `now`: none while now < due + period; else enough that the next due time
// lies after now, on the same grid.
struct Skip {
    std::int64_t periods = 0;
    double next_mono = 0;
};
std::optional<Skip> overdue_skip(double now, double due, double period);

// "重复发送跳过 3 次过期发送（迟到 25.00 毫秒），继续原节拍".
QString skip_message(std::int64_t periods, double late_seconds);

}  // namespace nv
