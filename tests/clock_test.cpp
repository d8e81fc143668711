/*
 * Checks that a wall time, an epoch in microseconds paired with a UTC offset in seconds, survives
 * the way from calendar fields to ISO text and back. Epochs and formatted texts are compared with
 * literals, so the formatter and the parser are not merely held to each other. The last test
 * covers the clocks themselves, by relations that hold at whatever moment it runs.
 */
#include "clock.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(Clock, LocalFieldsFollowTheOffset)
{
    const WallTime t = wall_time_from_fields({2026, 3, 15, 8, 5, 9, 123456}, 8 * 3600);
    EXPECT_EQ(t.epoch_us, 1773533109123456);  // 2026-03-15T00:05:09.123456Z
    const DateTimeFields f = local_fields(t);
    EXPECT_EQ(f.year, 2026);
    EXPECT_EQ(f.month, 3);
    EXPECT_EQ(f.day, 15);
    EXPECT_EQ(f.hour, 8);
    EXPECT_EQ(f.minute, 5);
    EXPECT_EQ(f.second, 9);
    EXPECT_EQ(f.microsecond, 123456);
}

TEST(Clock, IsoForms)
{
    struct Case {
        DateTimeFields fields;
        std::int32_t offset;
        const char* with_offset;
        // The fraction goes only at exactly zero microseconds: 500 stays as .000500.
        const char* with_offset_short;
        const char* local;
    };
    const Case cases[] = {
        {{2026, 3, 15, 8, 5, 9, 123456},
         8 * 3600,
         "2026-03-15T08:05:09.123456+08:00",
         "2026-03-15T08:05:09.123456+08:00",
         "2026-03-15T08:05:09.123456"},
        {{2026, 1, 1, 0, 0, 0, 0},
         0,
         "2026-01-01T00:00:00.000000+00:00",
         "2026-01-01T00:00:00+00:00",
         "2026-01-01T00:00:00.000000"},
        {{1969, 12, 31, 23, 59, 59, 500},
         -(3 * 3600 + 30 * 60),
         "1969-12-31T23:59:59.000500-03:30",
         "1969-12-31T23:59:59.000500-03:30",
         "1969-12-31T23:59:59.000500"},
        {{2024, 2, 29, 12, 0, 0, 0},
         5 * 3600 + 45 * 60,
         "2024-02-29T12:00:00.000000+05:45",
         "2024-02-29T12:00:00+05:45",
         "2024-02-29T12:00:00.000000"},
    };
    for (const Case& c : cases) {
        const WallTime t = wall_time_from_fields(c.fields, c.offset);
        EXPECT_EQ(iso_with_offset(t).toStdString(), c.with_offset);
        EXPECT_EQ(iso_with_offset(t, Fraction::when_nonzero).toStdString(), c.with_offset_short);
        EXPECT_EQ(iso_local(t).toStdString(), c.local);
        // The full form keeps microseconds and offset, so parsing must return the very value that
        // was formatted; the local form lacks the offset and is not parsed back.
        EXPECT_EQ(parse_iso(QString::fromLatin1(c.with_offset)), t);
    }
    // Historic local mean times have offsets with seconds.
    const WallTime lmt = wall_time_from_fields({1890, 6, 1, 9, 30, 0, 7}, -(4 * 3600 + 56 * 60 + 2));
    EXPECT_EQ(iso_with_offset(lmt).toStdString(), "1890-06-01T09:30:00.000007-04:56:02");
}

TEST(Clock, ParseIsoForms)
{
    const auto z = parse_iso(u"2026-03-15T00:05:09Z");
    ASSERT_TRUE(z);
    EXPECT_EQ(z->epoch_us, 1773533109000000);
    EXPECT_EQ(z->utc_offset_s, 0);
    // A blank may replace the T, and .5 means 500000 microseconds.
    const auto blank = parse_iso(u"2026-03-15 08:05:09.5+08:00");
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->epoch_us, 1773533109500000);
    // No offset is given here, so the check reads the local hour and not an epoch that would
    // depend on the offset chosen.
    const auto local = parse_iso(u"2026-03-15T08:05");
    ASSERT_TRUE(local);
    EXPECT_EQ(local_fields(*local).hour, 8);
    EXPECT_TRUE(parse_iso(u"2026-03-15"));
    for (const char16_t* bad :
         {u"", u"2026-02-30", u"2026-13-01", u"2026-03-15T24:00", u"2026-03-15T", u"2026-03-15T08:05:09.",
          u"2026-03-15T08:05+8", u"x2026-03-15", u"2026-03-15T08:05:09Zjunk"})
        EXPECT_FALSE(parse_iso(QString::fromUtf16(bad))) << QString::fromUtf16(bad).toStdString();
}

TEST(Clock, NowAndMonotonic)
{
    const double a = monotonic_seconds();
    const double b = monotonic_seconds();
    EXPECT_LE(a, b);
    const WallTime now = wall_now();
    // Rebuilt from the reading's own epoch, so the comparison needs no second look at the clock.
    EXPECT_EQ(now, wall_time_at(now.epoch_us));
}

}  // namespace
}  // namespace nv
