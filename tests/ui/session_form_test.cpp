// The session form and the window log form: every field through load and
// values, error notes on the bound rows, the rows that follow the choices,
// the connected and draft modes, the port list, the signals, the focus order
// in the page and both languages.
#include "i18n.h"
#include "text_rules.h"
#include "ui/appearance/theme.h"
#include "ui/forms/session_choice.h"
#include "ui/forms/session_dialog.h"
#include "ui/forms/session_field.h"
#include "ui/forms/session_rows.h"
#include "ui/qt_print.h"
#include "ui/sessions/session_form.h"
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"
#include "workspace/types.h"
#include "workspace/workspace.h"

#include <QKeyEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

namespace nv {
namespace {

using namespace Qt::StringLiterals;
using test::MotionAndTheme;

// The tests drive SessionForm and WindowLogForm from outside: load fills the controls from a
// dictionary or a ViewWindow, the tests then change choices, modes or errors, and values reads the
// controls back. Expected texts come from tr, so the checks hold whatever the wording is. The
// PORTS entries have different states, the last one a state without a word and an empty
// description. PORTS and WINDOWS are shared constants, so a test that needs another list makes a
// copy or a slice.
const QList<PortEntry> PORTS{{u"/dev/ttyS1"_s, u"Board A"_s, u"free"_s},
                             {u"/dev/ttyS2"_s, u"Board B"_s, u"busy"_s},
                             {u"/dev/ttyS3"_s, u"Board C"_s, u"ours"_s},
                             {u"/dev/ttyS4"_s, u"Board D"_s, u"unknown"_s},
                             {u"/dev/ttyS5"_s, u""_s, u"odd"_s}};
// The order matters: w1 comes first and is the fallback when the selected window disappears from
// the list.
const QList<WindowEntry> WINDOWS{{u"w1"_s, u"一"_s}, {u"w2"_s, u"二"_s}};

// The 32 keys the form edits.
const std::set<std::string> FORM_KEYS{"name",         "color",       "name_display",   "window_id",
                                      "send_enabled", "port",        "baud",           "data_bits",
                                      "parity",       "stop_bits",   "flow",           "rts",
                                      "dtr",          "codec",       "line_mode",      "frame_blank",
                                      "idle",         "idle_ms",     "show_invisible", "show_ansi",
                                      "mark_rx",      "mark_tx",     "escape",         "append",
                                      "log_dir",      "log_pattern", "log_mode",       "log_auto",
                                      "log_prompt",   "log_codec",   "log_time",       "log_ansi"};

// Collects the top-level keys into a set, so a comparison ignores order and fails for a missing
// key as well as for an extra one.
std::set<std::string> keys_of(const Json& fields)
{
    std::set<std::string> keys;
    for (const auto& item : fields.items())
        keys.insert(item.key());
    return keys;
}

// Two dictionaries that differ from the defaults and from each other in
// every field, so that two controls swapped or one left unread show up.
Json first_fields()
{
    // Hardware flow, and sending with escape off, keep the rts, dtr, escape and append rows
    // visible. The focus order test starts from that full set of rows.
    return Json{{"name", "Bench <b>&</b>"},
                {"color", "#E53935"},
                {"name_display", "port"},
                {"window_id", "w2"},
                {"send_enabled", true},
                {"port", "/dev/ttyS2"},
                {"baud", 9600},
                {"data_bits", 7},
                {"parity", "even"},
                {"stop_bits", 1.5},
                {"flow", "hardware"},
                {"rts", true},
                {"dtr", false},
                {"codec", "gbk"},
                {"line_mode", "lf"},
                {"frame_blank", true},
                {"idle", false},
                {"idle_ms", 250},
                {"show_invisible", true},
                {"show_ansi", false},
                {"mark_rx", "IN"},
                {"mark_tx", "OUT"},
                {"escape", false},
                {"append", "cr"},
                {"log_dir", "/tmp/logs"},
                {"log_pattern", "bench_%Y.txt"},
                {"log_mode", "overwrite"},
                {"log_auto", true},
                {"log_prompt", false},
                {"log_codec", "utf-16"},
                {"log_time", false},
                {"log_ansi", true}};
}

// Every boolean is the opposite of the one in first_fields, so a check box stuck in either state
// fails one of the two round trips. Line mode "none" and sending off also hide rows, which shows
// that values reads controls whose rows are hidden.
Json second_fields()
{
    return Json{{"name", "Other"},
                {"color", "#5E35B1"},
                {"name_display", "hide"},
                {"window_id", "w1"},
                {"send_enabled", false},
                {"port", "/dev/ttyS4"},
                {"baud", 2000000},
                {"data_bits", 5},
                {"parity", "space"},
                {"stop_bits", 2.0},
                {"flow", "software"},
                {"rts", false},
                {"dtr", true},
                {"codec", "gb2312"},
                {"line_mode", "none"},
                {"frame_blank", false},
                {"idle", true},
                {"idle_ms", 60000},
                {"show_invisible", false},
                {"show_ansi", true},
                {"mark_rx", "<"},
                {"mark_tx", ">"},
                {"escape", true},
                {"append", "none"},
                {"log_dir", ""},
                {"log_pattern", "other.txt"},
                {"log_mode", "append"},
                {"log_auto", false},
                {"log_prompt", true},
                {"log_codec", "ascii"},
                {"log_time", true},
                {"log_ansi", false}};
}

class SessionFormTest : public ::testing::Test {
protected:
    SessionFormTest() : theme(true) {}

    // The note a row shows, and whether it is an error.
    static std::pair<QString, bool> note_of(FormLine* row)
    {
        // The two row kinds expose their error state differently, a member on ValueRow and a
        // method on CheckRow, so the row is cast to find out which one applies.
        if (auto* value = qobject_cast<ValueRow*>(row))
            return {value->note(), value->_error};
        if (auto* check = qobject_cast<CheckRow*>(row))
            return {check->note(), check->error()};
        // A row of neither kind gives an empty note and no error, so loops over form.rows() can
        // pass any row in.
        return {};
    }
    std::pair<QString, bool> note_of(QWidget* control) const { return note_of(form.row_of(control)); }
    // isHidden tells whether the row itself was hidden. isVisible would be false for every row
    // here while the form has not been shown.
    bool row_hidden(QWidget* control) const { return form.row_of(control)->isHidden(); }
    // Uses the form's current language, so the expected text follows the form.
    QString t(const char* key) const { return tr(form.lang, QString::fromLatin1(key)); }

    // Declared before form, so it is constructed first and destroyed last, and the form lives
    // entirely inside its lifetime.
    MotionAndTheme theme;
    SessionForm form{u"en"_s};
};

TEST_F(SessionFormTest, EveryFieldComesBackAsLoaded)
{
    // The same form takes both dictionaries in turn, so a value left over from the first load
    // would show up in the second pass.
    for (const Json& fields : {first_fields(), second_fields()}) {
        form.load(fields, PORTS, WINDOWS, false);
        const Json back = form.values();
        // The loop below looks only at keys present in fields; this check also catches keys that
        // values adds.
        EXPECT_EQ(keys_of(back), FORM_KEYS);
        for (const auto& [key, value] : fields.items())
            EXPECT_EQ(back.at(key), value) << key;
    }
}

TEST_F(SessionFormTest, MissingFieldsTakeTheDefaults)
{
    // A new session: only its window; the first listed port is chosen.
    form.load(Json{{"window_id", "w1"}}, PORTS, WINDOWS, false);
    // The loaded dictionary names no port, so the expected one is the first entry of PORTS,
    // /dev/ttyS1.
    Json expected = default_fields(u"w1"_s, u"/dev/ttyS1"_s);
    // repeat and repeat_ms have defaults but no control in this form, so values does not return
    // them and the key sets would differ.
    expected.erase("repeat");
    expected.erase("repeat_ms");
    const Json back = form.values();
    EXPECT_EQ(keys_of(back), keys_of(expected));
    for (const auto& [key, value] : expected.items())
        EXPECT_EQ(back.at(key), value) << key;
}

TEST_F(SessionFormTest, LooseValuesAreReadAsTheirMeaning)
{
    // Starts from a full valid dictionary and spoils a few fields, so whatever changes in the
    // result comes from those fields.
    Json fields = first_fields();
    fields["baud"] = "19200";    // a number spelled as text
    fields["stop_bits"] = 1;     // a whole number for 1.0
    fields["parity"] = "weird";  // not listed: the first item
    fields["rts"] = 1;           // truth of a number
    fields["dtr"] = "";          // an empty text is false
    fields["log_dir"] = "  /tmp/x  ";
    form.load(fields, PORTS, WINDOWS, false);
    const Json back = form.values();
    // A JSON string never equals a JSON number, so this also proves that the text was converted.
    // In the same way, the check on rts fails if the number 1 is handed back instead of true.
    EXPECT_EQ(back["baud"], 19200);
    EXPECT_EQ(back["stop_bits"], 1.0);
    EXPECT_EQ(back["parity"], "none");
    EXPECT_EQ(back["rts"], true);
    EXPECT_EQ(back["dtr"], false);
    // The spaces at both ends are trimmed somewhere between load and values; the inner text is
    // untouched.
    EXPECT_EQ(back["log_dir"], "/tmp/x");

    form.idle_ms->setText({});
    // An empty field reads as -1, which keeps "nothing typed" apart from a typed number, since
    // typing accepts digits.
    EXPECT_EQ(form.values()["idle_ms"], -1);
    form.idle_ms->setFocus();
    // Seven digits are typed and the field stops at five: 12345 stays, 6 and 7 are dropped. Typing
    // is needed here because the limit is checked on key input.
    QTest::keyClicks(form.idle_ms, u"1234567"_s);
    EXPECT_EQ(form.idle_ms->text(), u"12345"_s);
    form.idle_ms->setText({});
    // Other scripts' digits are refused.
    QKeyEvent arabic(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, u"١٢"_s);
    // These characters count as digits for QChar::isDigit, so a filter built on it would let them
    // in. The event is built by hand because QTest::keyClicks sends Latin-1 characters.
    QCoreApplication::sendEvent(form.idle_ms, &arabic);
    EXPECT_EQ(form.idle_ms->text(), QString());
    EXPECT_EQ(form.values()["idle_ms"], -1);
}

TEST_F(SessionFormTest, ErrorNotesLandOnTheBoundRow)
{
    // Pairs an error key with the control whose row must show the message. One row can answer to
    // several spellings, such as "stop_bits", "stop" and "field_stop". A key without an error
    // place of its own falls back to the name row: that holds for the unknown "no_such", for
    // repeat_ms, which has no control, and for mark_rx, which has a control but no note row bound
    // to it.
    const std::vector<std::pair<const char*, QWidget*>> cases{
        {"window", form.window_choice},
        {"field_window", form.window_choice},
        {"stop_bits", form.stop_bits},
        {"stop", form.stop_bits},
        {"field_stop", form.stop_bits},
        {"port", form.port},
        {"line", form.line_mode},
        {"line_mode", form.line_mode},
        {"idle_ms", form.idle_ms},
        {"send", form.send_enabled},
        {"invisible", form.invisible},
        {"ansi", form.ansi},
        {"log_codec", form.log_codec},
        {"log_dir", form.log_dir},
        {"log_pattern", form.log_pattern},
        {"name", form.name},
        {"repeat_ms", form.name},
        {"mark_rx", form.name},
        {"frame_blank", form.name},
        {"name_display", form.name},
        {"no_such", form.name},
    };
    form.load(first_fields(), PORTS, WINDOWS, false);
    for (const auto& [key, row_control] : cases) {
        SCOPED_TRACE(key);
        // Without this the error of the previous case would stay on its row, and the check that no
        // other row shows one would fail.
        form.clear_errors();
        const QString message = u"refused: "_s + QString::fromLatin1(key);
        form.set_error(QString::fromLatin1(key), message);
        EXPECT_EQ(note_of(row_control), std::pair(message, true));
        // No other row shows an error.
        for (FormLine* row : form.rows()) {
            if (row != form.row_of(row_control)) {
                EXPECT_FALSE(note_of(row).second);
            }
        }
        // The holder for field_name must be shown exactly when the message landed on the name row.
        // For "no_such" it is shown, for "baud"-like keys with their own row it stays hidden.
        EXPECT_EQ(form._errors.value(u"field_name"_s)->shown, row_control == form.name);
    }

    form.clear_errors();
    for (FormLine* row : form.rows())
        EXPECT_FALSE(note_of(row).second);
    // The informational notes come back.
    EXPECT_EQ(note_of(form.ansi), std::pair(t("field_ansi_note"), false));
    EXPECT_EQ(note_of(form.invisible), std::pair(t("field_invisible_note"), false));
    EXPECT_EQ(note_of(form.log_pattern), std::pair(t("time_format_hint"), false));

    // An empty message hides the holder and shows no error.
    form.set_error(u"name"_s, u"x"_s);
    form.set_error(u"name"_s, {});
    EXPECT_FALSE(form._errors.value(u"field_name"_s)->shown);
    EXPECT_FALSE(note_of(form.name).second);

    // The next load removes every note.
    form.set_error(u"baud"_s, u"bad"_s);
    form.load(first_fields(), PORTS, WINDOWS, false);
    EXPECT_FALSE(note_of(form.baud).second);
}

TEST_F(SessionFormTest, RowsFollowTheChoices)
{
    // Starts with no flow control but both line flags true, to check that hiding the rows leaves
    // their values alone.
    Json fields = first_fields();
    fields["flow"] = "none";
    fields["rts"] = true;
    fields["dtr"] = true;
    form.load(fields, PORTS, WINDOWS, false);
    EXPECT_TRUE(row_hidden(form.rts));
    EXPECT_TRUE(row_hidden(form.dtr));
    // The rows are hidden, yet the loaded values come back, so saving a session does not lose
    // settings that are out of sight.
    EXPECT_EQ(form.values()["rts"], true);
    EXPECT_EQ(form.values()["dtr"], true);
    // No load follows the selection, so the rows have to react to the change of the choice itself.
    SessionForm::_select(form.flow, u"hardware"_s);
    EXPECT_FALSE(row_hidden(form.rts));
    EXPECT_FALSE(row_hidden(form.dtr));

    SessionForm::_select(form.line_mode, u"none"_s);
    EXPECT_TRUE(row_hidden(form.frame_blank));
    EXPECT_EQ(note_of(form.line_mode), std::pair(t("line_none_note"), false));
    SessionForm::_select(form.line_mode, u"cr"_s);
    EXPECT_FALSE(row_hidden(form.frame_blank));
    EXPECT_EQ(note_of(form.line_mode).first, QString());
    // An error outranks the informational note. The choice moves to "none" while the error is up,
    // so the error text stays; clear_errors then has to work out the note from the current choice
    // instead of restoring the empty one that was there before the error.
    form.set_error(u"line_mode"_s, u"bad line"_s);
    SessionForm::_select(form.line_mode, u"none"_s);
    EXPECT_EQ(note_of(form.line_mode), std::pair(u"bad line"_s, true));
    form.clear_errors();
    EXPECT_EQ(note_of(form.line_mode), std::pair(t("line_none_note"), false));

    // append depends on two boxes. Sending on with escape off shows both rows, sending on with
    // escape on hides append, and sending off hides both whatever escape says.
    form.send_enabled->setChecked(true);
    form.escape->setChecked(false);
    EXPECT_FALSE(row_hidden(form.escape));
    EXPECT_FALSE(row_hidden(form.append));
    form.escape->setChecked(true);
    EXPECT_FALSE(row_hidden(form.escape));
    EXPECT_TRUE(row_hidden(form.append));
    form.send_enabled->setChecked(false);
    EXPECT_TRUE(row_hidden(form.escape));
    EXPECT_TRUE(row_hidden(form.append));

    // The note depends on the pair of sets: utf-8 with a gbk log shows it, ascii with a gbk log
    // still shows it, and ascii with an ascii log does not. As with the line mode, an error set in
    // between covers the note until it is cleared, even though the session's own set changes
    // meanwhile.
    SessionForm::_select(form.codec, u"utf-8"_s);
    SessionForm::_select(form.log_codec, u"gbk"_s);
    EXPECT_EQ(note_of(form.log_codec), std::pair(t("log_charset_rule"), false));
    form.set_error(u"log_codec"_s, u"bad set"_s);
    SessionForm::_select(form.codec, u"ascii"_s);
    EXPECT_EQ(note_of(form.log_codec), std::pair(u"bad set"_s, true));
    form.clear_errors();
    EXPECT_EQ(note_of(form.log_codec), std::pair(t("log_charset_rule"), false));
    SessionForm::_select(form.log_codec, u"ascii"_s);
    EXPECT_EQ(note_of(form.log_codec).first, QString());
}

TEST_F(SessionFormTest, ConnectedLocksTheElectricalRows)
{
    form.load(first_fields(), PORTS, WINDOWS, true);
    // Checked with ASSERT because an empty list would let both loops below pass without testing a
    // single control.
    ASSERT_EQ(form.electrical.size(), 8);
    for (QWidget* control : form.electrical) {
        EXPECT_FALSE(control->isEnabled());
        // The control and its row hold separate states: the control must be disabled and the row
        // marked locked, and both must be undone later.
        EXPECT_TRUE(form.row_of(control)->locked());
    }
    // The reason for the lock appears once, as a note on the second heading, and goes away with
    // the connection.
    EXPECT_EQ(form.headings()[1]->note(), t("locked_hint"));
    // The lock is limited to the controls in electrical: refreshing the ports and changing the
    // codec remain possible while connected.
    EXPECT_TRUE(form.refresh_btn->isEnabled());
    EXPECT_TRUE(form.codec->isEnabled());
    EXPECT_FALSE(form.row_of(form.codec)->locked());

    // Unlocking happens through set_connected alone, without a new load, so edits in the form can
    // survive a disconnect.
    form.set_connected(false);
    for (QWidget* control : form.electrical) {
        EXPECT_TRUE(control->isEnabled());
        EXPECT_FALSE(form.row_of(control)->locked());
    }
    EXPECT_EQ(form.headings()[1]->note(), QString());
}

TEST_F(SessionFormTest, LogButtonsFollowDraftAndLogging)
{
    form.load(first_fields(), PORTS, WINDOWS, false);
    struct Case {
        bool draft, logging, start, stop;
    };
    // The values are draft, logging, start enabled and stop enabled. A draft disables both buttons
    // even when logging is true; otherwise exactly one of them is enabled. The same form runs
    // through the cases in order, so each setter also has to undo the state before it.
    for (const Case c : {Case{true, false, false, false}, Case{true, true, false, false},
                         Case{false, false, true, false}, Case{false, true, false, true}}) {
        form.set_draft(c.draft);
        form.set_logging(c.logging);
        EXPECT_EQ(form.log_start->isEnabled(), c.start) << c.draft << c.logging;
        EXPECT_EQ(form.log_stop->isEnabled(), c.stop) << c.draft << c.logging;
        // A button that cannot be used is disabled but stays in place.
        EXPECT_FALSE(form.log_start->isHidden());
        EXPECT_FALSE(form.log_stop->isHidden());
    }
}

TEST_F(SessionFormTest, PortListShowsStatesAndKeepsAnAbsentPort)
{
    Json fields = first_fields();
    fields["port"] = "/dev/ttyGone";
    form.load(fields, PORTS, WINDOWS, false);
    // Five listed ports plus the stored one, which is not among them and is put in front as item
    // 0.
    ASSERT_EQ(form.port->count(), 6);
    EXPECT_EQ(form.port->itemText(0), u"/dev/ttyGone  "_s + t("port_absent"));
    EXPECT_EQ(form.port->currentIndex(), 0);
    // The missing port stays selected, so saving the form while the adapter is unplugged does not
    // switch the session to another port.
    EXPECT_EQ(form.values()["port"], "/dev/ttyGone");
    // The parts of an item are joined by two spaces: device, description, state word. An empty
    // description is left out together with its separator, as the last item shows.
    EXPECT_EQ(form.port->itemText(1), u"/dev/ttyS1  Board A  "_s + t("port_free"));
    EXPECT_EQ(form.port->itemText(2), u"/dev/ttyS2  Board B  "_s + t("port_busy"));
    EXPECT_EQ(form.port->itemText(3), u"/dev/ttyS3  Board C  "_s + t("port_ours"));
    EXPECT_EQ(form.port->itemText(4), u"/dev/ttyS4  Board D  "_s + t("port_unknown"));
    EXPECT_EQ(form.port->itemText(5), u"/dev/ttyS5  "_s);  // an unknown state has no word

    // A refill keeps the selection and emits nothing.
    QSignalSpy changes(form.port, &SessionChoice::currentIndexChanged);
    SessionForm::_select(form.port, u"/dev/ttyS3"_s);
    // Drops the signal caused by the selection just made, so the count covers the refill alone.
    changes.clear();
    // Removing /dev/ttyS1 moves /dev/ttyS3 to another position, yet the selection must follow the
    // device and not the index, and listeners must not take the refill for a choice by the user.
    form.set_ports(PORTS.mid(1));
    EXPECT_EQ(form.values()["port"], "/dev/ttyS3");
    EXPECT_EQ(changes.count(), 0);
    // Leaves only /dev/ttyS4 and /dev/ttyS5, so the selected /dev/ttyS3 turns into the absent item
    // at the front.
    form.set_ports(PORTS.mid(3));
    EXPECT_EQ(form.port->itemText(0), u"/dev/ttyS3  "_s + t("port_absent"));

    // With no ports and no stored port the list holds a single placeholder, whose value is the
    // empty string and not its displayed text.
    form.load(Json{{"window_id", "w1"}}, {}, WINDOWS, false);
    ASSERT_EQ(form.port->count(), 1);
    EXPECT_EQ(form.port->itemText(0), t("no_ports"));
    EXPECT_EQ(form.values()["port"], "");

    // The second argument names the window to select. The later call leaves it out, so the form
    // tries to keep the current one and falls back when it is no longer listed.
    form.set_windows({{u"w3"_s, u"三"_s}}, u"w3"_s);
    EXPECT_EQ(form.values()["window_id"], "w3");
    EXPECT_EQ(form.window_choice->currentText(), u"三"_s);
    form.set_windows(WINDOWS);  // w3 is gone: the first window
    EXPECT_EQ(form.values()["window_id"], "w1");
}

TEST_F(SessionFormTest, OpenPortMenuIsUpdatedInPlace)
{
    form.load(first_fields(), PORTS, WINDOWS, false);
    // The form has to be shown and active, since the menu is opened by a key press on the focused
    // control.
    ASSERT_TRUE(test::show_active(form));
    QSignalSpy opened(form.port, &SessionChoice::popupOpened);
    form.port->setFocus();
    QTest::keyClick(form.port, Qt::Key_Space);
    ASSERT_TRUE(form.port->menu_open());
    EXPECT_EQ(opened.count(), 1);
    // The pointer is kept to compare after the update: a menu that was closed and rebuilt would
    // fail one of the two checks.
    QMenu* menu = form.port->menu();
    QList<PortEntry> changed = PORTS;
    // Writing to the copy detaches it from PORTS, so the shared list keeps its "free" state for
    // the other tests. The devices and their number stay the same; one state word differs.
    changed[0].state = u"busy"_s;
    form.set_ports(changed);
    EXPECT_TRUE(form.port->menu_open());
    EXPECT_EQ(form.port->menu(), menu);
    // The popup is closed here so that it does not stay open while the form is torn down.
    menu->close();
}

TEST_F(SessionFormTest, ButtonsEmitTheirSignals)
{
    form.load(first_fields(), PORTS, WINDOWS, false);
    form.set_draft(false);
    QSignalSpy refresh(&form, &SessionForm::refresh_requested);
    QSignalSpy start(&form, &SessionForm::log_start_requested);
    QSignalSpy stop(&form, &SessionForm::log_stop_requested);
    form.set_connected(true);  // refresh stays usable while connected
    QTest::mouseClick(form.refresh_btn, Qt::LeftButton);
    form.set_logging(false);
    QTest::mouseClick(form.log_start, Qt::LeftButton);
    // The counts at the end are exact, so a signal from this click would make stop 2 instead of 1.
    QTest::mouseClick(form.log_stop, Qt::LeftButton);  // disabled: nothing
    form.set_logging(true);
    QTest::mouseClick(form.log_stop, Qt::LeftButton);
    EXPECT_EQ(refresh.count(), 1);
    EXPECT_EQ(start.count(), 1);
    EXPECT_EQ(stop.count(), 1);

    ASSERT_TRUE(test::show_active(form));
    QString asked_title;
    QString asked_start;
    QString answer = u"/srv/logs"_s;
    // Replaces the folder dialog, which would block the test waiting for a user. The lambda
    // records what it was asked and returns answer by reference to the local, so changing answer
    // later changes the outcome of the next click.
    form.pick_folder = [&](QWidget*, const QString& title, const QString& start_dir) {
        asked_title = title;
        asked_start = start_dir;
        return answer;
    };
    QTest::mouseClick(form.browse, Qt::LeftButton);
    EXPECT_EQ(asked_title, t("field_log_dir"));
    EXPECT_EQ(asked_start, u"/tmp/logs"_s);
    EXPECT_EQ(form.log_dir->text(), u"/srv/logs"_s);
    EXPECT_TRUE(form.browse->hasFocus());
    // An empty answer stands for a cancelled dialog: the folder chosen before must stay.
    answer.clear();
    form.name->setFocus();
    // click() does not move focus the way a mouse click can, and name was focused just before, so
    // the form itself must bring the focus to the button, even after a cancel.
    form.browse->click();
    EXPECT_EQ(form.log_dir->text(), u"/srv/logs"_s);
    EXPECT_TRUE(form.browse->hasFocus());
}

TEST_F(SessionFormTest, FocusOrderSkipsHiddenRowsInThePage)
{
    SessionDialog page;
    // Mounting gives the form a parent inside the page, which is undone at the end of the test.
    page.mount(&form);
    Json fields = first_fields();  // hardware flow, sending without escapes
    form.load(fields, PORTS, WINDOWS, false);
    // The expected tab order with all of these rows visible. It is compared as an exact list, so a
    // new control or a moved row has to be entered here too.
    const QList<QWidget*> all{form.name,         form.color,       form.name_display, form.port,
                              form.refresh_btn,  form.baud,        form.data_bits,    form.parity,
                              form.stop_bits,    form.flow,        form.rts,          form.dtr,
                              form.codec,        form.line_mode,   form.frame_blank,  form.idle,
                              form.idle_ms,      form.escape,      form.append,       form.window_choice,
                              form.send_enabled, form.invisible,   form.ansi,         form.mark_rx,
                              form.mark_tx,      form.log_start,   form.log_stop,     form.log_dir,
                              form.browse,       form.log_pattern, form.log_mode,     form.log_auto,
                              form.log_prompt,   form.log_codec,   form.log_time,     form.log_ansi};
    EXPECT_EQ(form.focus_widgets(), std::optional(all));

    const int tall = page.maximumHeight();
    const int before = form.content_height();
    // The heights are taken before the rows are hidden, while the layout still includes them.
    const int gone = form.row_of(form.escape)->height() + form.row_of(form.append)->height();
    form.send_enabled->setChecked(false);
    SessionForm::_select(form.flow, u"none"_s);
    QList<QWidget*> shown = all;
    for (QWidget* hidden : QList<QWidget*>{form.escape, form.append, form.rts, form.dtr})
        shown.removeOne(hidden);
    EXPECT_EQ(form.focus_widgets(), std::optional(shown));
    // For whole pixels this means at most before minus gone. With 1000 before and 88 for the two
    // rows, the new height may be 912 or less.
    EXPECT_LT(form.content_height(), before - gone + 1);
    EXPECT_LE(page.maximumHeight(), tall);
    // The page chains the form's controls, then its footer.
    EXPECT_EQ(form.log_ansi->nextInFocusChain(), page.delete_btn);
    EXPECT_EQ(form.frame_blank->nextInFocusChain(), form.idle);
    // form is a member of the fixture, while page is a local that deletes its children when the
    // test ends. Without taking the form out first it would be destroyed twice.
    form.setParent(nullptr);
}

TEST_F(SessionFormTest, SizesForThePage)
{
    EXPECT_EQ(form.objectName(), u"sessionBody"_s);
    EXPECT_EQ(form.focusPolicy(), Qt::NoFocus);
    // A zero minimum hint lets the form be given less room than its content needs; the wanted
    // height is reported through sizeHint.
    EXPECT_EQ(form.minimumSizeHint(), QSize(0, 0));
    EXPECT_EQ(form.sizeHint(), QSize(560, form.content_height()));
    // A lower bound of 880 pixels and not an exact height, so adding a row does not break the
    // test.
    EXPECT_GT(form.content_height(), 20 * 44);
}

TEST_F(SessionFormTest, RestyleRecomputesTheSwatches)
{
    form.load(first_fields(), PORTS, WINDOWS, false);
    ASSERT_TRUE(test::show_active(form));
    // Looks for one pixel of exactly the wanted colour and stops at the first hit. Blended edge
    // pixels do not match, so the colour must be drawn as a solid area somewhere.
    const auto has_color = [](QWidget& widget, const QColor& wanted) {
        const QImage image = test::snapshot(widget);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == wanted)
                    return true;
        return false;
    };
    EXPECT_TRUE(has_color(*form.color, QColor(u"#E53935"_s)));
    QStringList asked;
    // Answers green for whatever colour it is given and records the question. It is set before the
    // theme changes, so green can only appear if restyle asks again instead of reusing the old
    // swatches.
    form.color_for = [&](const QString& stored) {
        asked.append(stored);
        return u"#00FF00"_s;
    };
    set_active(u"light");
    form.restyle();
    EXPECT_TRUE(has_color(*form.color, QColor(u"#00FF00"_s)));
    // The form must ask with the stored colour; passing on an already converted one would change
    // it further with each theme switch.
    EXPECT_TRUE(asked.contains(u"#E53935"_s));
}

// The parameter is the language to switch to.
class SessionFormLanguage : public ::testing::TestWithParam<const char*> {};

TEST_P(SessionFormLanguage, TextsFollowTheLanguage)
{
    const QString lang = QString::fromLatin1(GetParam());
    // The form is built in the other language, so texts that retranslate forgets stay visibly
    // wrong.
    const QString other = lang == u"en"_s ? u"zh"_s : u"en"_s;
    SessionForm form(other);
    // Loaded as connected so that the lock hint is on display and has to be translated as well.
    form.load(first_fields(), PORTS, WINDOWS, true);
    const Json before = form.values();
    form.retranslate(lang);
    // Looks texts up in the target language directly and not through form.lang, so the expectation
    // does not depend on the form having stored it.
    const auto t = [&](const char* key) { return tr(lang, QString::fromLatin1(key)); };
    EXPECT_EQ(form.lang, lang);
    EXPECT_EQ(form.headings()[0]->text(), t("group_basic"));
    EXPECT_EQ(form.headings()[4]->text(), t("group_log"));
    EXPECT_EQ(form.headings()[1]->note(), t("locked_hint"));
    EXPECT_EQ(qobject_cast<ValueRow*>(form.row_of(form.window_choice))->name(), t("field_window"));
    EXPECT_EQ(qobject_cast<ValueRow*>(form.row_of(form.stop_bits))->name(), t("field_stop"));
    EXPECT_EQ(form.name->placeholderText(), t("session_name_placeholder"));
    EXPECT_EQ(form.log_dir->placeholderText(), t("log_dir_placeholder"));
    EXPECT_EQ(form.refresh_btn->label(), t("refresh_ports"));
    // The button keeps its label for lookup but shows no text of its own.
    EXPECT_TRUE(form.refresh_btn->text().isEmpty());
    EXPECT_EQ(form.log_start->label(), t("start_log"));
    EXPECT_EQ(form.parity->currentText(), t("parity_even"));
    EXPECT_EQ(form.flow->currentText(), t("flow_hardware"));
    EXPECT_EQ(form.line_mode->currentText(), t("line_lf"));
    EXPECT_EQ(form.append->currentText(), t("append_cr"));
    EXPECT_EQ(form.name_display->currentText(), t("name_display_port"));
    EXPECT_EQ(form.log_mode->currentText(), t("log_overwrite"));
    EXPECT_EQ(form.color->currentText(), t("color_3"));
    // Names of character sets and plain numbers are not translated; they must still be selected
    // after the items get their new texts.
    EXPECT_EQ(form.codec->currentText(), u"GBK"_s);
    EXPECT_EQ(form.stop_bits->currentText(), u"1.5"_s);
    EXPECT_EQ(form.baud->currentText(), u"9600"_s);
    EXPECT_EQ(form.port->itemText(1), u"/dev/ttyS2  Board B  "_s + t("port_busy"));
    // The values do not depend on the language.
    EXPECT_EQ(form.values(), before);
}

// Each run starts from the opposite language, so the two values cover both directions of the
// switch.
INSTANTIATE_TEST_SUITE_P(Languages, SessionFormLanguage, ::testing::Values("zh", "en"));

// ---- window log form ---------------------------------------------------------

class WindowLogFormTest : public ::testing::Test {
protected:
    WindowLogFormTest() : theme(true) {}
    MotionAndTheme theme;
    WindowLogForm form{u"en"_s};
};

TEST_F(WindowLogFormTest, LoadsAndReadsTheWindowLogSettings)
{
    ViewWindow window;
    // Spaces around the folder are trimmed, as in the session form.
    window.wlog_dir = u" /tmp/w "_s;
    window.wlog_pattern = u"w_%Y.log"_s;
    window.wlog_mode = u"overwrite"_s;
    window.wlog_codec = u"gbk"_s;
    form.load(window);
    const WindowLogValues values = form.values();
    EXPECT_EQ(values.dir, u"/tmp/w"_s);
    EXPECT_EQ(values.pattern, u"w_%Y.log"_s);
    EXPECT_EQ(values.mode, u"overwrite"_s);
    EXPECT_EQ(values.codec, u"gbk"_s);

    // A pattern of spaces counts as empty and gives the default pattern; an unlisted mode gives
    // "append". Loading into the same form also shows that the valid values from before are not
    // kept.
    window.wlog_pattern = u"   "_s;
    window.wlog_mode = u"bogus"_s;
    window.wlog_codec = u"latin-9"_s;
    form.load(window);
    EXPECT_EQ(form.values().pattern, u"window_%Y%m%d_%h%M%s.txt"_s);
    EXPECT_EQ(form.values().mode, u"append"_s);
    EXPECT_EQ(form.values().codec, u"ascii"_s);  // the first listed set

    EXPECT_EQ(qobject_cast<ValueRow*>(form.row_of(form.log_pattern))->note(),
              tr(u"en"_s, u"time_format_hint"_s));
    // The log buttons come before the folder in this form's order, as they do in the session form.
    EXPECT_EQ(form.focus_widgets(),
              std::optional(QList<QWidget*>{form.log_start, form.log_stop, form.log_dir, form.browse,
                                            form.log_pattern, form.log_mode, form.log_codec}));
}

TEST_F(WindowLogFormTest, ButtonsAndLanguage)
{
    QSignalSpy start(&form, &WindowLogForm::start_requested);
    QSignalSpy stop(&form, &WindowLogForm::stop_requested);
    form.set_logging(false);
    EXPECT_TRUE(form.log_start->isEnabled());
    EXPECT_FALSE(form.log_stop->isEnabled());
    QTest::mouseClick(form.log_start, Qt::LeftButton);
    // Enables the stop button, which a mouse click needs to have an effect, and disables start.
    form.set_logging(true);
    EXPECT_FALSE(form.log_start->isEnabled());
    QTest::mouseClick(form.log_stop, Qt::LeftButton);
    EXPECT_EQ(start.count(), 1);
    EXPECT_EQ(stop.count(), 1);

    ViewWindow window;
    // Neither value is the one the form falls back to, so a selection lost during retranslate
    // would be noticed below.
    window.wlog_mode = u"overwrite"_s;
    window.wlog_codec = u"utf-16"_s;
    form.load(window);
    form.retranslate(u"zh"_s);
    EXPECT_EQ(form.headings()[0]->text(), tr(u"zh"_s, u"group_window_log"_s));
    EXPECT_EQ(form.headings()[0]->note(), tr(u"zh"_s, u"window_log_note"_s));
    EXPECT_EQ(form.log_mode->currentText(), tr(u"zh"_s, u"log_overwrite"_s));
    EXPECT_EQ(form.values().mode, u"overwrite"_s);
    EXPECT_EQ(form.values().codec, u"utf-16"_s);
    EXPECT_EQ(form.log_codec->currentText(), u"UTF-16"_s);

    // Browse takes the focus only when a folder was chosen.
    ASSERT_TRUE(test::show_active(form));
    form.log_pattern->setFocus();
    form.pick_folder = [](QWidget*, const QString&, const QString&) { return QString(); };
    // click() leaves the focus on the pattern field, so after an empty answer it must still be
    // away from the button. The session form differs here: it focuses the button after a cancel
    // too.
    form.browse->click();
    EXPECT_FALSE(form.browse->hasFocus());
    form.pick_folder = [](QWidget*, const QString&, const QString&) { return u"/var/log/w"_s; };
    form.browse->click();
    EXPECT_TRUE(form.browse->hasFocus());
    EXPECT_EQ(form.values().dir, u"/var/log/w"_s);
}

}  // namespace
}  // namespace nv
