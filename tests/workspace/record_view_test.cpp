/*
 * Checks how present_record turns a record's bytes into the plain text, styled spans and hidden
 * flag that a window shows. The fixture keeps one session, one window and one record with matching
 * ids, and tests change their fields before calling present(), which reads whatever they hold at
 * that moment. Calling present(false) passes no session, so the record's own settings have to
 * decide.
 */
#include "workspace/record_view.h"

#include "workspace/types.h"

#include <gtest/gtest.h>

#include <ostream>

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to be in QString's own
// namespace, the global one, for failures to print readable text.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace nv {
namespace {

constexpr Rgb RED{205, 49, 49};
const Style RED_FG{.fg = RED, .fg_index = 1};
const Style BOLD{.bold = true};

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// --- present_record ---------------------------------------------------------

class PresentRecord : public testing::Test {
protected:
    PresentRecord()
    {
        session.id = "s1";
        window.id = "w1";
        record.session_id = session.id;
        record.window_id = window.id;
        record.direction = "rx";
    }

    void set_raw(const QByteArray& raw, int break_len)
    {
        record.raw = raw;
        record.break_len = break_len;
    }

    PresentedRecord present(bool with_session = true) const
    {
        return present_record(record, with_session ? &session : nullptr, window);
    }

    Session session;
    ViewWindow window;
    Record record;
};

TEST_F(PresentRecord, HexViewShowsEveryByteAndNeverHides)
{
    window.hex_view = true;
    window.hide_empty = true;
    set_raw("ok\r\n", 2);
    const PresentedRecord out = present();
    EXPECT_EQ(out.plain, "6F 6B 0D 0A");
    EXPECT_EQ(out.spans, (std::vector<Span>{{"6F 6B 0D 0A", {}}}));
    EXPECT_FALSE(out.hidden);

    // Two spaces and a break would be hidden as blank in the text view with hide_empty on; the hex
    // view still shows their bytes.
    set_raw("  \r\n", 2);
    EXPECT_FALSE(present().hidden);
}

TEST_F(PresentRecord, HidesBlankRecordsWhenAsked)
{
    window.hide_empty = true;
    set_raw("   \r\n", 2);
    EXPECT_TRUE(present().hidden);

    // The colour change and its reset leave no visible text, so the record counts as blank
    // although its raw bytes are not spaces.
    set_raw("\x1b[31m\x1b[0m\r\n", 2);
    EXPECT_TRUE(present().hidden);

    set_raw("x\r\n", 2);
    EXPECT_FALSE(present().hidden);

    window.hide_empty = false;
    set_raw("   \r\n", 2);
    EXPECT_FALSE(present().hidden);
}

TEST_F(PresentRecord, BareLineBreakShowsWhileInvisibleCharactersAreShown)
{
    window.hide_empty = true;
    session.show_invisible = true;
    // With invisible characters shown, the break itself becomes text, so the record is no longer
    // blank and hide_empty leaves it alone.
    set_raw("\r\n", 2);
    const PresentedRecord out = present();
    EXPECT_EQ(out.plain, R"(\r\n)");
    EXPECT_FALSE(out.hidden);
}

TEST_F(PresentRecord, CharacterSetOfRecordThenSessionThenUtf8)
{
    // D6 D0 is one character in GBK and malformed in UTF-8, so the decoded text reveals which
    // character set was applied.
    set_raw(QByteArray::fromHex("d6d0"), 0);
    record.codec = "gbk";
    session.codec = "utf-8";
    EXPECT_EQ(present().plain, text("中"));

    record.codec.reset();
    session.codec = "gbk";
    EXPECT_EQ(present().plain, text("中"));

    // An empty name on the record counts as unset and falls through to the session's gbk.
    record.codec = "";
    EXPECT_EQ(present().plain, text("中"));

    // Without a session nothing but the record names a set.
    record.codec.reset();
    set_raw("\xe4\xb8\xad", 0);
    EXPECT_EQ(present(false).plain, text("中"));
}

TEST_F(PresentRecord, DisplayFlagsOfSessionElseOfRecord)
{
    set_raw("\x1b[31mx\r\n", 2);
    record.show_ansi = false;
    record.show_invisible = true;
    session.show_ansi = true;
    session.show_invisible = false;
    EXPECT_EQ(present().spans, (std::vector<Span>{{"x", RED_FG}}));
    EXPECT_EQ(present(false).plain, R"(\e[31mx\r\n)");

    // With both flags off the escape sequence is dropped without being applied, so x stays plain
    // instead of red.
    record.show_invisible = false;
    EXPECT_EQ(present(false).spans, (std::vector<Span>{{"x", {}}}));
}

TEST_F(PresentRecord, UsesTheRecordsStartStyleAndUtf16Details)
{
    record.ansi_start = BOLD;
    set_raw("x", 0);
    EXPECT_EQ(present().spans, (std::vector<Span>{{"x", BOLD}}));

    session.codec = "utf-16";
    record.utf16_be = true;
    record.utf16_offset = 1;
    // The offset of 1 makes the first 00 the tail of a split unit, shown as U+FFFD. Then 00 41
    // reads big-endian as A, and the last four bytes are the break, two per character.
    set_raw(QByteArray::fromHex("000041000d000a"), 4);
    EXPECT_EQ(present().plain, text("\uFFFDA"));
}

}  // namespace
}  // namespace nv
