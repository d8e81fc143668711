#pragma once
// Wall and monotonic time. Wall times keep microseconds and the local UTC
// offset in force at that instant; monotonic time is CLOCK_MONOTONIC, which
// every process of the machine shares.

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>

namespace nv {

struct WallTime {
    std::int64_t epoch_us = 0;      // microseconds since 1970-01-01T00:00:00Z
    std::int32_t utc_offset_s = 0;  // local offset east of UTC at that instant

    friend bool operator==(const WallTime&, const WallTime&) = default;
};

// The local calendar fields of a wall time.
struct DateTimeFields {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
};

DateTimeFields local_fields(const WallTime& time);
// A wall time from local fields with a known offset (tests and parsed text).
WallTime wall_time_from_fields(const DateTimeFields& fields, std::int32_t utc_offset_s);
// A wall time from local fields, with the offset the system's time zone gives them.
WallTime wall_time_from_local(const DateTimeFields& fields);
// A wall time of an instant, with the system's local offset for it.
WallTime wall_time_at(std::int64_t epoch_us);

WallTime wall_now();
// Seconds on CLOCK_MONOTONIC.
double monotonic_seconds();

enum class Fraction { always, when_nonzero };

// "2026-03-15T08:05:09.123456+08:00" ("+00:00", never "Z").
QString iso_with_offset(const WallTime& time, Fraction fraction = Fraction::always);
// "2026-03-15T08:05:09.123456", local time without offset.
QString iso_local(const WallTime& time, Fraction fraction = Fraction::always);

// Reads "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.f{1,6}]]" with an optional "Z" or
// "+HH:MM" offset ("T" or a blank between date and time). Text without an
// offset is local time. Nullopt for anything else or an invalid date.
std::optional<WallTime> parse_iso(QStringView text);

// Injected clocks: the workspace and the runtime take these so tests can set time.
using WallClock = std::function<WallTime()>;
using MonoClock = std::function<double()>;

}  // namespace nv
