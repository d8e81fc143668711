/*
 * Pins what time patterns expand to, how patterns in the older letter notation convert to percent
 * codes, and how a pattern turns into a file name. Tables of input and expected text run against a
 * fixed wall time with an explicit offset, so no case reads the clock. The migration test also
 * expands a converted pattern, which ties the two notations together.
 */
#include "stream/timefmt.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

QString text_of(const char16_t* text) { return QStringView(text).toString(); }

// 15 March 2026, 08:05:09.123456 local time at UTC+08:00.
WallTime morning(int microsecond = 123456)
{
    // The last argument is the offset from UTC in seconds, 28800 here.
    return wall_time_from_fields({2026, 3, 15, 8, 5, 9, microsecond}, 8 * 3600);
}

TEST(TimeFormat, ExpandsCodesAndKeepsEverythingElse)
{
    struct Case {
        const char16_t* pattern;
        const char16_t* text;
    };
    const Case cases[] = {
        {u"%t.%N", u"08:05:09.123"},
        {u"%Y-%m-%d %h:%M:%s", u"2026-03-15 08:05:09"},
        {u"%y", u"26"},
        {u"%H:%M", u"%H:05"},  // "%H" is no code here; the hour is "%h"
        {u"%S%x%T", u"%S%x%T"},
        {u"100%%", u"100%"},
        {u"%%Y", u"%Y"},  // the scan goes on after a pair
        {u"%%%", u"%%"},
        {u"%", u"%"},
        {u"", u""},
        {u"时间 %h时", u"时间 08时"},
        {u"%%%h", u"%08"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_time(morning(), text_of(c.pattern)), text_of(c.text))
            << QString::fromUtf16(c.pattern).toStdString();
}

TEST(TimeFormat, MillisecondsAreRoundedDown)
{
    // A carry would turn 999999 us into the next second, so the remainder is dropped and 999
    // stays.
    EXPECT_EQ(format_time(morning(999999), u"%N"), u"999");
    // Less than one millisecond still fills three digits.
    EXPECT_EQ(format_time(morning(999), u"%N"), u"000");
    EXPECT_EQ(format_time(morning(1000), u"%s.%N"), u"09.001");
}

TEST(TimeFormat, UsesTheTimesOwnOffset)
{
    const WallTime utc = wall_time_from_fields({2026, 3, 15, 0, 5, 9, 0}, 0);
    // Both values hold the same instant; only the offset differs, so hour 00 reads as 08.
    const WallTime east{utc.epoch_us, 8 * 3600};
    EXPECT_EQ(format_time(utc, u"%d %h"), u"15 00");
    EXPECT_EQ(format_time(east, u"%d %h"), u"15 08");
    // One hour west crosses midnight, so the date must step back with the hour: 00:05 on the 15th
    // becomes 23:05 on the 14th.
    const WallTime west{utc.epoch_us, -3600};
    EXPECT_EQ(format_time(west, u"%Y%m%d %h"), u"20260314 23");
}

TEST(TimeFormat, EarlyYearsArePadded)
{
    // Year 987 is padded to four digits, while the short form takes the last two, 87.
    const WallTime early = wall_time_from_fields({987, 1, 2, 3, 4, 5, 0}, 0);
    EXPECT_EQ(format_time(early, u"%Y %y %m %d"), u"0987 87 01 02");
    const WallTime y2005 = wall_time_from_fields({2005, 12, 31, 23, 59, 59, 0}, 0);
    EXPECT_EQ(format_time(y2005, u"%y%t"), u"0523:59:59");
}

TEST(TimeFormat, MigratesLegacyPatterns)
{
    struct Case {
        const char16_t* old_pattern;
        const char16_t* pattern;
    };
    // Letter case swaps meaning between the notations: MM becomes %m and mm becomes %M. Braces go
    // only when they directly enclose a token, and a leftover letter stays, so yyy is yy plus a
    // plain y.
    const Case cases[] = {
        {u"yyyy-MM-dd HH:mm:ss.zzz", u"%Y-%m-%d %h:%M:%s.%N"},
        {u"yyy", u"%yy"},
        {u"{HH}h", u"%hh"},
        {u"100%", u"100%%"},
        {u"{yyyy}{MM}{dd}", u"%Y%m%d"},
        {u"{{ss}}", u"{%s}"},
        {u"{HH", u"{%h"},
        {u"HH}", u"%h}"},
        {u"mmm", u"%Mm"},
        {u"zz z{zzz}", u"zz z%N"},
        {u"YYYY hh SS", u"YYYY hh SS"},  // tokens are case-sensitive
        {u"%Y", u"%%Y"},
        {u"{}", u"{}"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(migrate_legacy_pattern(text_of(c.old_pattern)), text_of(c.pattern))
            << QString::fromUtf16(c.old_pattern).toStdString();
    }
    // A migrated literal percent sign stays literal when expanded.
    EXPECT_EQ(format_time(morning(), migrate_legacy_pattern(u"HH:mm 100%")), u"08:05 100%");
}

TEST(TimeFormat, RendersOneFileName)
{
    struct Case {
        const char16_t* pattern;
        const char16_t* name;
    };
    // Stripping has to come before replacement, or the newline ending the x, y, z case would leave
    // a trailing underscore. Expansion comes first too, since the colons of %t are replaced.
    const Case cases[] = {
        {u"log_%Y%m%d_%h%M%s.txt", u"log_20260315_080509.txt"},
        {u"window_%Y%m%d_%h%M%s.txt", u"window_20260315_080509.txt"},
        {u"  ", u"log.txt"},
        {u"", u"log.txt"},
        {u"\u3000\n", u"log.txt"},
        {u"a/b:%t", u"a_b_08_05_09"},
        {u"%t", u"08_05_09"},  // no extension is added
        {u"<>:\"/\\|?*", u"_________"},
        {u" x\ty\rz\n ", u"x_y_z"},
        {u"../up", u".._up"},
        {u"\u3000名 %h\u00A0", u"名 08"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render_filename(text_of(c.pattern), morning()), text_of(c.name))
            << QString::fromUtf16(c.pattern).toStdString();
    }
}

}  // namespace
}  // namespace nv
