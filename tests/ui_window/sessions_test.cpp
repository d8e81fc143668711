// The window's sessions on a real port: adding, editing with refused values,
// connecting with Ctrl+D, deleting through the session editor; the display
// window tabs with rename, close and the rebind question; the window log
// dialog; and the port probes that the editor keeps running.
#include "i18n.h"
#include "text_rules.h"
#include "ui/forms/session_choice.h"
#include "ui/forms/session_dialog.h"
#include "ui/forms/session_field.h"
#include "ui/forms/session_rows.h"
#include "ui/sessions/rebind_dialog.h"
#include "ui/sessions/session_form.h"
#include "ui/sessions/session_row.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/notices.h"
#include "ui/widgets/tab_strip.h"
#include "window_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace nv {
namespace {

using namespace Qt::StringLiterals;

// Answers the next application-modal dialog of type D other than `skip`
// once it shows: `act` runs on it, then it is accepted or rejected.
template <class D>
void answer_next(QWidget* skip, bool accept, std::function<void(D&)> act = {})
{
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, skip, accept, act] {
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!dialog || dialog == skip || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        if (act)
            act(*dialog);
        accept ? dialog->accept() : dialog->reject();
    });
    poll->start();
}

class WindowSessions : public WindowFixture {
protected:
    MainWindow& open()
    {
        MainWindow& w = show();
        w.refresh_devices(false);
        return w;
    }

    // The note a row of the editor's form shows, and whether it is an error.
    std::pair<QString, bool> note(QWidget* control) const
    {
        FormLine* row = window->form->row_of(control);
        if (auto* value = qobject_cast<ValueRow*>(row))
            return {value->note(), value->_error};
        if (auto* check = qobject_cast<CheckRow*>(row))
            return {check->note(), check->error()};
        return {};
    }

    QString t(const char* key) const { return nv::tr(window->lang(), QString::fromLatin1(key)); }

    // Adds a session on the socat port through the editor.
    QString add_through_editor(const QString& name)
    {
        window->add_session();
        SessionForm& form = *window->form;
        form.name->setText(name);
        SessionForm::_select(form.port, pair->port);
        window->save_sheet();
        EXPECT_FALSE(window->_sheet_mode.size()) << "the editor stays open";
        for (const Session& session : window->state().ws.sessions)
            if (session.name == name)
                return session.id;
        ADD_FAILURE() << "no session " << name.toStdString();
        return {};
    }

    const Session* session(const QString& sid) { return window->state().ws.session(sid); }
};

TEST_F(WindowSessions, AddingPreparesANewSession)
{
    MainWindow& w = open();
    Workspace& ws = w.state().ws;
    w.add_session();
    SessionForm& form = *w.form;
    EXPECT_EQ(w._sheet_mode, u"new"_s);
    EXPECT_TRUE(w.editor->isVisible());
    EXPECT_FALSE(w.sheet_delete->isVisible());
    EXPECT_EQ(w.sheet_save->label(), t("save"));
    EXPECT_FALSE(form.log_start->isEnabled());
    EXPECT_FALSE(form.log_stop->isEnabled());
    const Json values = form.values();
    EXPECT_EQ(values["color"], utf8(QString(PALETTE[ws.sessions.size() % 10])));
    EXPECT_EQ(from_utf8(values["mark_rx"].get<std::string>()), t("mark_rx"));
    EXPECT_EQ(from_utf8(values["mark_tx"].get<std::string>()), t("mark_tx"));
    ASSERT_FALSE(w.state().devices.empty());
    EXPECT_EQ(from_utf8(values["port"].get<std::string>()), w.state().devices.front().device);
    // Opening the editor probes at once and keeps polling.
    EXPECT_TRUE(w.port_poll()->isActive());
    EXPECT_GE(w._probe_runs, 1);
    w.editor->reject();
    EXPECT_TRUE(serve_until([&] { return !w.editor->isVisible(); }));
    EXPECT_TRUE(w._sheet_mode.isEmpty());
    // The poll ends by itself at its next tick.
    EXPECT_TRUE(serve_until([&] { return !w.port_poll()->isActive(); }));
}

TEST_F(WindowSessions, RefusedSavesShowOnTheRow)
{
    MainWindow& w = open();
    const QString first = add_through_editor(u"board"_s);
    ASSERT_FALSE(first.isEmpty());
    SessionForm& form = *w.form;

    struct Case {
        const char* name;
        std::function<void()> change;
        QWidget* row;
    };
    const std::vector<Case> cases{
        {"empty name", [&] { form.name->setText({}); }, form.name},
        {"duplicate name", [&] { form.name->setText(u"board"_s); }, form.name},
        {"idle out of range", [&] { form.idle_ms->setText(u"70000"_s); }, form.idle_ms},
        {"absent port", [&] { form.set_ports(w.port_choices(), u"/dev/norvane-absent"_s); }, form.port},
        {"window gone",
         [&] {
             form.set_windows({{u"gone"_s, u"gone"_s}});
         },
         form.window_choice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w.add_session();
        form.name->setText(u"second"_s);
        SessionForm::_select(form.port, pair->port);
        c.change();
        const std::size_t before = w.state().ws.sessions.size();
        w.save_sheet();
        EXPECT_EQ(w.state().ws.sessions.size(), before);
        EXPECT_TRUE(w.editor->isVisible());
        EXPECT_TRUE(note(c.row).second);
        EXPECT_FALSE(note(c.row).first.isEmpty());
        w.editor->reject();
        EXPECT_TRUE(serve_until([&] { return !w.editor->isVisible(); }));
    }
}

TEST_F(WindowSessions, EditConnectAndDelete)
{
    MainWindow& w = open();
    const QString sid = add_through_editor(u"board"_s);
    ASSERT_FALSE(sid.isEmpty());
    ASSERT_TRUE(w.rows.contains(sid));
    EXPECT_FALSE(w.state().ws.selected_session_id.has_value() && *w.state().ws.selected_session_id != sid);

    // Edit: the editor shows the stored values and saves a change.
    w.toggle_sheet(sid);
    SessionForm& form = *w.form;
    EXPECT_EQ(w._sheet_mode, u"edit"_s);
    EXPECT_EQ(w.visible_editor_session(), std::optional(sid));
    EXPECT_TRUE(w.sheet_delete->isVisible());
    EXPECT_EQ(w.sheet_save->label(), t("save_changes"));
    SessionForm::_select(form.baud, 9600);
    w.save_sheet();
    EXPECT_EQ(session(sid)->baud, 9600);
    EXPECT_TRUE(serve_until([&] { return !w.editor->isVisible(); }));

    // Ctrl+D connects the selected session.
    ASSERT_EQ(w.state().ws.selected_session_id, std::optional(sid));
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_D, Qt::ControlModifier);
    ASSERT_TRUE(serve_until([&] { return session(sid)->link_state == u"connected"_s; }));

    // An electrical change while connected is refused on the port row; a
    // log start from the editor still works with the stored settings.
    QTemporaryDir logs;
    w.toggle_sheet(sid);
    EXPECT_FALSE(form.baud->isEnabled());
    SessionForm::_select(form.baud, 19200);
    w.save_sheet();
    EXPECT_TRUE(w.editor->isVisible());
    EXPECT_EQ(note(form.port), std::pair(t("err_electrical_locked"), true));
    EXPECT_EQ(session(sid)->baud, 9600);
    w.editor->reject();
    EXPECT_TRUE(serve_until([&] { return !w.editor->isVisible(); }));

    // Disconnected again by Ctrl+D.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_D, Qt::ControlModifier);
    ASSERT_TRUE(serve_until([&] { return session(sid)->link_state != u"connected"_s; }));

    // A cancelled confirmation over the editor leaves it open and dimmed.
    w.toggle_sheet(sid);
    answer_next<AppDialog>(w.editor, false);
    w._delete_open_sheet();
    EXPECT_NE(session(sid), nullptr);
    EXPECT_TRUE(w.editor->isVisible());
    Scrim& scrim = *w.tree().modal_scrim;
    EXPECT_TRUE(serve_until([&] { return scrim.isVisible() && scrim.opacity() > 0.2; }));
    serve_until([] { return false; }, 0.5);  // longer than any fade
    EXPECT_TRUE(scrim.isVisible());

    answer_next<AppDialog>(w.editor, true, [&](AppDialog& confirm) {
        EXPECT_EQ(confirm.ok_btn()->label(), t("delete_session"));
    });
    w._delete_open_sheet();
    EXPECT_EQ(session(sid), nullptr);
    EXPECT_FALSE(w.rows.contains(sid));
    EXPECT_TRUE(w._sheet_mode.isEmpty());
}

TEST_F(WindowSessions, LogStartFromTheEditorNeedsALink)
{
    MainWindow& w = open();
    const QString sid = add_through_editor(u"board"_s);
    w.toggle_sheet(sid);
    QTemporaryDir logs;
    w.form->log_dir->setText(logs.path());
    w._sheet_start_log();
    // The typed folder was saved first.
    EXPECT_EQ(session(sid)->log_dir, logs.path());
    EXPECT_EQ(note(w.form->log_dir), std::pair(t("err_not_connected"), true));
    EXPECT_EQ(w.state().writers.count(sid), 0u);
    w.editor->reject();
}

TEST_F(WindowSessions, TabsNewRenameAndClose)
{
    MainWindow& w = open();
    Workspace& ws = w.state().ws;
    TabStrip& tabs = *w.tree().tabs;
    const std::size_t start = ws.windows.size();
    w.new_window();
    ASSERT_EQ(ws.windows.size(), start + 1);
    EXPECT_EQ(ws.current_window_id, std::optional(ws.windows.back().id));
    EXPECT_EQ(tabs.count(), int(ws.windows.size()));
    EXPECT_EQ(tabs.currentIndex(), tabs.count() - 1);

    // Renames: a blank name is refused with its message.
    EXPECT_EQ(w.commit_tab_rename(0, u"  "_s), t("err_empty_window_name"));
    EXPECT_EQ(w.commit_tab_rename(99, u"x"_s), QString());
    EXPECT_EQ(w.commit_tab_rename(0, u"Bench"_s), QString());
    EXPECT_EQ(ws.windows[0].name, u"Bench"_s);

    // A rename committed from the tab's own editor rebuilds the tabs while
    // the tab's signal runs.
    tabs.start_rename(0);
    QLineEdit* editor = tabs.tab(0)->editor();
    ASSERT_NE(editor, nullptr);
    editor->setText(u"Renamed"_s);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ws.windows[0].name, u"Renamed"_s);

    // Up to ten windows.
    while (ws.windows.size() < MAX_WINDOWS)
        w.new_window();
    EXPECT_FALSE(w.tree().new_btn->isEnabled());
    EXPECT_EQ(w.tree().new_btn->toolTip(), t("window_limit"));
    w.new_window();
    EXPECT_EQ(ws.windows.size(), std::size_t(MAX_WINDOWS));

    // Closing an empty window needs no question; its own close button
    // rebuilds the strip while the button's click runs.
    tabs.tab(MAX_WINDOWS - 1)->close_btn()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ws.windows.size(), std::size_t(MAX_WINDOWS - 1));
    EXPECT_TRUE(w.tree().new_btn->isEnabled());
    while (ws.windows.size() > 1)
        w.close_tab(int(ws.windows.size()) - 1);
    w.close_tab(0);
    EXPECT_EQ(ws.windows.size(), 1u);
}

TEST_F(WindowSessions, ClosingAWindowWithSessionsAsksWhereTheyGo)
{
    MainWindow& w = open();
    Workspace& ws = w.state().ws;
    const QString sid = add_through_editor(u"board"_s);
    const QString first = session(sid)->window_id;
    w.new_window();
    const QString second = ws.windows.back().id;
    const int index = 0;
    ASSERT_EQ(ws.windows[index].id, first);

    // A window log that runs on the window.
    QTemporaryDir logs;
    w.open_window_log(index);
    w.wlog_form->log_dir->setText(logs.path());
    w._start_open_window_log();
    ASSERT_EQ(w.state().window_writers.count(first), 1u);
    EXPECT_FALSE(w.wlog_form->log_start->isEnabled());
    w._save_window_log();
    EXPECT_EQ(ws.window(first)->wlog_dir, logs.path());

    // What the window shows reaches its log.
    w.toggle_connect(sid);
    ASSERT_TRUE(serve_until([&] { return session(sid)->link_state == u"connected"_s; }));
    pair->write("hello window log\r\n");
    const auto logged = [&] {
        const QStringList files = QDir(logs.path()).entryList(QDir::Files);
        if (files.size() != 1)
            return QByteArray();
        QFile file(QDir(logs.path()).filePath(files.front()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    ASSERT_TRUE(serve_until([&] { return logged().contains("hello window log"); }));
    EXPECT_TRUE(logged().contains("board")) << logged().toStdString();
    EXPECT_TRUE(logged().endsWith("\n"));

    // Cancelled: nothing changes, the log keeps running.
    answer_next<RebindDialog>(nullptr, false,
                              [](RebindDialog& dialog) { EXPECT_FALSE(dialog.ok_btn()->isEnabled()); });
    w.close_tab(index);
    EXPECT_NE(ws.window(first), nullptr);
    EXPECT_EQ(w.state().window_writers.count(first), 1u);

    // The chosen window went away while the question was open (an agent
    // closed it): the close fails and the window keeps its log.
    w.new_window();
    const QString third = ws.windows.back().id;
    answer_next<RebindDialog>(nullptr, true, [&](RebindDialog& dialog) {
        dialog.choices()[0]->setCurrentIndex(dialog.choices()[0]->findData(third));
        ASSERT_TRUE(ws.close_window(third).ok);
    });
    w.close_tab(index);
    EXPECT_NE(ws.window(first), nullptr);
    EXPECT_EQ(w.state().window_writers.count(first), 1u);
    EXPECT_TRUE(ws.window(first)->wlog_on);

    answer_next<RebindDialog>(nullptr, true, [&](RebindDialog& dialog) {
        ASSERT_EQ(dialog.choices().size(), 1);
        dialog.choices()[0]->setCurrentIndex(dialog.choices()[0]->findData(second));
        EXPECT_TRUE(dialog.ok_btn()->isEnabled());
    });
    w.close_tab(index);
    EXPECT_EQ(ws.window(first), nullptr);
    EXPECT_EQ(session(sid)->window_id, second);
    EXPECT_EQ(w.state().window_writers.count(first), 0u);
}

TEST_F(WindowSessions, RefreshDuringAProbeGivesOneMoreRun)
{
    MainWindow& w = open();
    ASSERT_TRUE(serve_until([&] { return !w.probing(); }));
    const int before = w._probe_runs;
    w.refresh_devices(true);
    ASSERT_TRUE(w.probing());
    w.refresh_devices(true);
    w.refresh_devices(true);
    ASSERT_TRUE(serve_until([&] { return !w.probing(); }, 20));
    serve_until([] { return false; }, 0.3);
    EXPECT_EQ(w._probe_runs, before + 2);
    // The socat port is probed, never ours while unconnected.
    EXPECT_TRUE(w.state().port_cache.contains(pair->port));
}

}  // namespace
}  // namespace nv
