/*
 * Converts between instants, held as microseconds since the epoch with a UTC offset, and calendar
 * fields, and writes and reads both as ISO text. The calendar arithmetic is plain integer work;
 * the system's time zone is asked only where an offset has to be found. Formatting runs from
 * local_fields through a stack buffer to a QString, while parsing scans left to right into fields
 * and then turns them into an instant with either a given or a looked-up offset. Division rounds
 * down throughout, so instants before 1970 split into fields as correctly as later ones.
 */
#include "clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace nv {

namespace {

// The 64-bit type matters: an offset of 28800 s is 28,800,000,000 us, which would overflow a
// 32-bit product.
constexpr std::int64_t us_per_second = 1'000'000;
// Each day counts the same number of seconds, as in POSIX time, so leap seconds have no
// representation here.
constexpr std::int64_t seconds_per_day = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, int m, int d)
{
    // January and February are counted with the previous year, which puts the leap day at the very
    // end of the shifted year and keeps it out of the month arithmetic.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are moved down first to get the floor:
    // year -1 gives -400 / 400 = -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    // Year within its 400-year cycle, 0 to 399 for negative years too.
    const std::int64_t yoe = y - era * 400;
    // Day of the year counted from 1 March as 0. The 153 / 5 step yields the month starts: March
    // gives 2 / 5 = 0, April gives 155 / 5 = 31.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year cycle has 146097 days, and the last term makes 1970-01-01 zero: era 4 and day
    // 135080 of it give 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil, undoing its steps in reverse order; the two must keep the same
// constants and the same year starting in March.
void civil_from_days(std::int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    // Floor division again, so that the day within the cycle is 0 to 146096 even for days far
    // before the epoch.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Leap days are taken out before dividing by 365. Day 1460 is the 29 February that closes the
    // fourth year: 1460 - 1 = 1459 gives year 3, where a plain division would give 4.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March as 0. Day 30 gives 152 / 153 = 0, still March, and day 31 gives 157
    // / 153 = 1, April.
    const std::int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Months 10 and 11 of the shifted year are January and February.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Reads the month just stored: January and February belong to the next civil year, so one is
    // added back for them.
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// Division rounded towards minus infinity, for times before the epoch. With a = -1 and b = 1000000
// the built-in quotient is 0 and this gives -1. The divisor must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    // The quotient is lowered by one only when there is a remainder and the signs differ; exact
    // quotients are already right.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The offset depends on the instant, not just on the zone, since daylight saving and changes of
// zone rules move it. An instant the C library cannot break down counts as UTC.
std::int32_t local_offset_at(std::time_t seconds)
{
    std::tm parts{};
    if (!localtime_r(&seconds, &parts))
        return 0;
    // Seconds east of UTC with daylight saving already included. The field is an extension of the
    // platform's C library, not part of standard C++.
    return static_cast<std::int32_t>(parts.tm_gmtoff);
}

// Times are formatted often (every captured event), so into a stack buffer.
struct IsoBuffer {
    // Left uninitialised; only the first `size` characters mean anything. The usual longest text,
    // such as 2026-03-15T08:05:09.123456+08:00, takes 32 characters.
    char text[64];
    // Characters written so far without the terminating null, so at most 63.
    int size = 0;

    // Appends printf-style at the current end and cuts off what does not fit. The arguments go
    // through C varargs, so their types must match the format exactly.
    template <typename... Args>
    void add(const char* format, Args... args)
    {
        // Includes the place for the terminating null, and stays at least 1 because `size` never
        // passes 63.
        const int room = static_cast<int>(sizeof text) - size;
        // snprintf returns the length the text would have had, so that length is clamped before it
        // is added. With size 60 the room is 4; a text of 6 characters adds 3 and leaves size at
        // 63. A negative result, a formatting error, leaves size as it was.
        const int written = std::snprintf(text + size, static_cast<size_t>(room), format, args...);
        if (written > 0)
            size += written < room ? written : room - 1;
    }
};

// The part both ISO forms share: date, time and the optional fraction, in the local time that the
// stored offset gives.
void add_body(IsoBuffer& out, const WallTime& time, Fraction fraction)
{
    const DateTimeFields f = local_fields(time);
    out.add("%04d-%02d-%02dT%02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
    // A fraction is written with all six digits or not at all: 5 us becomes .000005, and trailing
    // zeros stay.
    if (fraction == Fraction::always || f.microsecond != 0)
        out.add(".%06d", f.microsecond);
}

// The formats produce ASCII alone, so Latin-1 gives the same characters. Passing the size avoids a
// search for the terminator.
QString latin1_of(const IsoBuffer& out) { return QString::fromLatin1(out.text, out.size); }

// Centuries are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, because it indexes the table unchecked; parse_iso tests it before
// calling.
int days_in_month(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// A fixed-width run of ASCII digits at pos, advancing pos.
std::optional<int> digits(QStringView text, qsizetype& pos, int count)
{
    // Tested before any character is read, so the loop can index without checks of its own.
    if (pos + count > text.size())
        return std::nullopt;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text[pos + i];
        // Only ASCII digits pass. Digits of other scripts would not yield a value by subtracting
        // '0'.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    // The position moves only once the whole run has been read; a failed call leaves it where it
    // was.
    pos += count;
    return value;
}

// Consumes one expected character. On a mismatch or at the end of the text the position stays put,
// so callers can try one alternative after another.
bool take(QStringView text, qsizetype& pos, char16_t c)
{
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

}  // namespace

// Shifts the instant by its own stored offset and then splits it as if it were UTC. The system's
// time zone is not consulted, so a stored time yields the same fields on every machine.
DateTimeFields local_fields(const WallTime& time)
{
    const std::int64_t local_us = time.epoch_us + std::int64_t{time.utc_offset_s} * us_per_second;
    // Rounding down keeps the microseconds from 0 to 999999 before the epoch. For epoch_us = -1
    // and offset 0 this is second -1, which leaves 999999 us and reads 1969-12-31T23:59:59.999999.
    const std::int64_t seconds = floor_div(local_us, us_per_second);
    const std::int64_t days = floor_div(seconds, seconds_per_day);
    // In the same example the day is -1 and this is -1 + 86400 = 86399, the last second of the
    // day.
    const std::int64_t second_of_day = seconds - days * seconds_per_day;
    DateTimeFields f;
    civil_from_days(days, f.year, f.month, f.day);
    f.hour = static_cast<int>(second_of_day / 3600);
    f.minute = static_cast<int>(second_of_day / 60 % 60);
    f.second = static_cast<int>(second_of_day % 60);
    f.microsecond = static_cast<int>(local_us - seconds * us_per_second);
    return f;
}

// The inverse of local_fields for fields in range. Nothing is validated: hour 24, for instance,
// simply lands on midnight of the next day. Callers with foreign input check it first, as
// parse_iso does.
WallTime wall_time_from_fields(const DateTimeFields& f, std::int32_t utc_offset_s)
{
    const std::int64_t local_seconds = days_from_civil(f.year, f.month, f.day) * seconds_per_day
                                       + f.hour * 3600 + f.minute * 60 + f.second;
    // Local time runs ahead of UTC by the offset, so it is subtracted: 1970-01-01 08:00 at +28800
    // s is instant 0.
    return {(local_seconds - utc_offset_s) * us_per_second + f.microsecond, utc_offset_s};
}

// Uses mktime only to find out which offset applies to these fields; the instant itself is then
// computed from the given fields. This keeps the microseconds, which std::tm cannot hold, and lets
// local_fields return the same reading even if mktime has normalised its own copy.
WallTime wall_time_from_local(const DateTimeFields& f)
{
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0.
    parts.tm_year = f.year - 1900;
    parts.tm_mon = f.month - 1;
    parts.tm_mday = f.day;
    parts.tm_hour = f.hour;
    parts.tm_min = f.minute;
    parts.tm_sec = f.second;
    // A negative value makes mktime decide from the zone's rules whether daylight saving applies.
    // The zero from initialisation would claim standard time.
    parts.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&parts);
    return wall_time_from_fields(f, local_offset_at(seconds));
}

WallTime wall_time_at(std::int64_t epoch_us)
{
    // Rounded down so that an instant inside a second before 1970 is looked up under the second it
    // belongs to, not the following one.
    const auto seconds = static_cast<std::time_t>(floor_div(epoch_us, us_per_second));
    return {epoch_us, local_offset_at(seconds)};
}

// Reads the system clock, which can be set forwards or backwards; intervals should be measured
// with monotonic_seconds instead.
WallTime wall_now()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Anything finer than a microsecond is cut off, as WallTime holds whole microseconds.
    return wall_time_at(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

// The value has no calendar meaning; only the difference between two readings is useful. Setting
// the system's date does not make it jump.
double monotonic_seconds()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

// The offset is left out, so the text alone no longer fixes the instant; parse_iso would read it
// in the system's own time zone.
QString iso_local(const WallTime& time, Fraction fraction)
{
    IsoBuffer out;
    add_body(out, time, fraction);
    return latin1_of(out);
}

QString iso_with_offset(const WallTime& time, Fraction fraction)
{
    const std::int32_t offset = time.utc_offset_s;
    // The sign is split off first, because division and remainder of a negative offset would both
    // carry it. An offset of -19800 gives 5 and 30, written -05:30.
    const std::int32_t magnitude = offset < 0 ? -offset : offset;
    IsoBuffer out;
    add_body(out, time, fraction);
    out.add("%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
    // Some offsets are not whole minutes, such as local mean times in old zone data: 29143 s is
    // written +08:05:43.
    if (magnitude % 60 != 0)
        out.add(":%02d", magnitude % 60);
    return latin1_of(out);
}

// One scan from left to right: date, optional time, optional offset. Each step advances pos only
// on success, and any failure ends the whole parse, so no partly filled result gets out. An offset
// or Z is accepted only after a time, never directly after a date.
std::optional<WallTime> parse_iso(QStringView text)
{
    qsizetype pos = 0;
    DateTimeFields f;
    const auto year = digits(text, pos, 4);
    if (!year || !take(text, pos, u'-'))
        return std::nullopt;
    const auto month = digits(text, pos, 2);
    if (!month || !take(text, pos, u'-'))
        return std::nullopt;
    const auto day = digits(text, pos, 2);
    // The order of the tests matters: the month is known to be 1 to 12 before days_in_month uses
    // it as an index. 2026-02-29 fails here, 2024-02-29 passes.
    if (!day || *month < 1 || *month > 12 || *year < 1 || *day < 1 || *day > days_in_month(*year, *month))
        return std::nullopt;
    f.year = *year;
    f.month = *month;
    f.day = *day;
    // With a date alone the fields keep their zero time, so the result is local midnight.
    if (pos < text.size()) {
        if (!take(text, pos, u'T') && !take(text, pos, u' '))
            return std::nullopt;
        const auto hour = digits(text, pos, 2);
        if (!hour || !take(text, pos, u':'))
            return std::nullopt;
        const auto minute = digits(text, pos, 2);
        // The hour 24 is refused here, and the second 60 further down.
        if (!minute || *hour > 23 || *minute > 59)
            return std::nullopt;
        f.hour = *hour;
        f.minute = *minute;
        // Seconds may be absent, but a fraction is looked for only after seconds.
        if (take(text, pos, u':')) {
            const auto second = digits(text, pos, 2);
            if (!second || *second > 59)
                return std::nullopt;
            f.second = *second;
            if (take(text, pos, u'.')) {
                // Weight of the next digit in microseconds, so short fractions need no padding: .5
                // adds 5 * 100000 = 500000, and .123 gives 123000.
                int scale = 100000;
                int count = 0;
                // Stops after six digits. A seventh stays unread and then fails as an invalid
                // offset, so over-long fractions are refused rather than rounded.
                while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9' && count < 6) {
                    f.microsecond += (text[pos].unicode() - u'0') * scale;
                    scale /= 10;
                    ++pos;
                    ++count;
                }
                // A point must be followed by at least one digit.
                if (count == 0)
                    return std::nullopt;
            }
        }
    }
    // The text ended without an offset, so the system's zone supplies one for these fields.
    if (pos == text.size())
        return wall_time_from_local(f);
    // Z must be the last character.
    if (take(text, pos, u'Z'))
        return pos == text.size() ? std::optional(wall_time_from_fields(f, 0)) : std::nullopt;
    // Reading text[pos] is in range: the end of the text was handled above, and a failed take does
    // not move pos. The sign is noted before take consumes it.
    const bool negative = text[pos] == u'-';
    if (!take(text, pos, u'+') && !take(text, pos, u'-'))
        return std::nullopt;
    const auto hours = digits(text, pos, 2);
    if (!hours || !take(text, pos, u':'))
        return std::nullopt;
    const auto minutes = digits(text, pos, 2);
    // Nothing may follow the minutes, and both parts are range-checked, so the offset lies within
    // 23:59 of UTC.
    if (!minutes || pos != text.size() || *hours > 23 || *minutes > 59)
        return std::nullopt;
    // The sign applies to hours and minutes together: -05:30 is -(18000 + 1800) = -19800 s.
    const std::int32_t offset = (*hours * 3600 + *minutes * 60) * (negative ? -1 : 1);
    return wall_time_from_fields(f, offset);
}

}  // namespace nv
