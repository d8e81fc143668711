// The reader's view tools against a small host: the flag tools, clearing,
// the window text export (contents and failures) and find.
#include "reader_fixture.h"

#include "qt_print.h"
#include "ui/reader/reader_tools.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/fields.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

namespace nv::test {
namespace {

// Drives the reader's view tools through a host that returns preset answers and records what it is
// told. The fixture connects ReaderTools to that host, the workspace, the reader, the presenter
// and four widgets. A typical test feeds port data in with receive(), calls sync() to bring the
// reader up to date, runs a tool, then checks the window's flags, the document text, the host's
// counters or a file in a temporary directory. The tools reach their window through host.current,
// so resetting it takes the window away. The counters add up over a whole test, so later checks
// expect totals or compare with a saved value.
class FakeHost : public ReaderHost {
public:
    explicit FakeHost(Workspace& ws) : ws(ws) {}
    // The id is looked up on each call and no pointer is kept, so a test changes the current
    // window by assigning current. Without an id the tools get null.
    ViewWindow* current_view() override { return current ? ws.window(*current) : nullptr; }
    QString lang() const override { return language; }
    void mark_view_dirty() override { ++dirty; }
    void sync_view_controls() override { ++controls_synced; }
    void save_soon() override { ++saves; }
    void update_status() override { ++status_updates; }
    void show_banner(const QString& text) override { banners << text; }
    void show_toast(const QString& text, bool) override { toasts << text; }
    // Stands in for the file dialog: an empty answer means cancelled. Title and filter are joined
    // with a bar so that one string comparison checks both.
    QString ask_save_path(const QString& title, const QString& filter) override
    {
        asked << title + u'|' + filter;
        return answer;
    }

    Workspace& ws;
    std::optional<QString> current;
    QString language = QStringLiteral("en");
    QString answer;
    int dirty = 0, controls_synced = 0, saves = 0, status_updates = 0;
    QStringList banners, toasts, asked;
};

class ReaderToolsTest : public ReaderFixture {
protected:
    void SetUp() override
    {
        ReaderFixture::SetUp();
        host.current = view().id;
        find_edit = new QLineEdit;
        find_frame = std::make_unique<FocusFrame>(find_edit);
        hex_box = std::make_unique<CheckBox>();
        export_btn = std::make_unique<QPushButton>();
        tools = std::make_unique<ReaderTools>(
            host, ws, *reader, *presenter,
            ReaderToolWidgets{find_edit, find_frame.get(), hex_box.get(), export_btn.get()});
    }

    QString read(const QString& path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return QString::fromUtf8(file.readAll());
    }
    // Returns the bytes undecoded, for checks on encoding and line ends. A file that cannot be
    // opened gives a marker text, so a check for an empty file fails when the file is not there at
    // all.
    QByteArray raw(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    FakeHost host{ws};
    QLineEdit* find_edit = nullptr;  // owned by the frame
    std::unique_ptr<FocusFrame> find_frame;
    std::unique_ptr<CheckBox> hex_box;
    std::unique_ptr<QPushButton> export_btn;
    // Declared after the host and the widgets. Members are destroyed in reverse order, so the
    // tools go before the objects they were given.
    std::unique_ptr<ReaderTools> tools;
    QTemporaryDir dir;
};

TEST_F(ReaderToolsTest, FlagToolsSetTheWindowAndRedrawInFull)
{
    receive(dev, "a\r\n");
    sync();
    tools->on_hex(true);
    EXPECT_TRUE(view().hex_view);
    EXPECT_EQ(host.controls_synced, 1);
    tools->on_show_time(false);
    EXPECT_FALSE(view().show_time);
    tools->on_hide_empty(true);
    EXPECT_TRUE(view().hide_empty);
    // One mark and one save from each of the three calls above.
    EXPECT_EQ(host.dirty, 3);
    EXPECT_EQ(host.saves, 3);
    EXPECT_EQ(host.controls_synced, 1);  // only hex view re-reads the boxes
    sync();
    // Hex view writes the line end as bytes too: "a\r\n" becomes 61 0D 0A. The name and direction
    // stay in front, while the time is gone.
    EXPECT_EQ(text(), QStringLiteral("dev in 61 0D 0A"));

    // Ctrl+K: the opposite of the box.
    hex_box->setChecked(true);
    // toggle_hex goes by the box: checked switches hex view off, unchecked switches it on. The
    // test sets the box by hand because the fake host's sync_view_controls just counts.
    tools->toggle_hex();
    EXPECT_FALSE(view().hex_view);
    hex_box->setChecked(false);
    tools->toggle_hex();
    EXPECT_TRUE(view().hex_view);

    // Auto-scroll moves the caret to the end and needs no redraw.
    view().autoscroll = false;
    reader->moveCursor(QTextCursor::Start);
    // Saved because the hex toggles above may have added to the counter; the check below then sees
    // auto-scroll alone.
    const int dirty = host.dirty;
    tools->on_autoscroll(true);
    EXPECT_TRUE(view().autoscroll);
    // characterCount includes the final paragraph separator, so the last caret position is one
    // less.
    EXPECT_EQ(reader->textCursor().position(), reader->document()->characterCount() - 1);
    EXPECT_EQ(host.dirty, dirty);
    tools->on_autoscroll(false);
    EXPECT_FALSE(view().autoscroll);
}

TEST_F(ReaderToolsTest, ToolsDoNothingWithoutADisplayWindow)
{
    host.current.reset();
    tools->on_hex(true);
    tools->on_show_time(false);
    tools->on_hide_empty(true);
    tools->on_autoscroll(false);
    tools->toggle_hex();
    tools->clear_current();
    tools->export_current();
    // The window itself still exists in the workspace, so its flags can show that none of the
    // calls reached it.
    EXPECT_FALSE(view().hex_view);
    EXPECT_TRUE(view().show_time);
    EXPECT_TRUE(view().autoscroll);
    EXPECT_EQ(host.dirty + host.saves + host.status_updates, 0);
    EXPECT_TRUE(host.asked.isEmpty());
}

TEST_F(ReaderToolsTest, ClearingEmptiesTheWindowAndTheReader)
{
    receive(dev, "a\r\nb\r\n");
    sync();
    tools->clear_current();
    EXPECT_TRUE(view().records.empty());
    // Clearing resets the session's received byte count along with the records.
    EXPECT_EQ(ws.session(dev)->rx_bytes, 0);
    EXPECT_EQ(host.status_updates, 1);
    EXPECT_EQ(host.saves, 1);
    EXPECT_EQ(host.dirty, 1);
    // Clearing marks the view dirty; the test looks at the reader's text after this sync.
    sync();
    EXPECT_EQ(text(), QString());
    receive(dev, "c\r\n");
    sync();
    EXPECT_EQ(text(), QStringLiteral("08:05:09 dev in c"));
}

TEST_F(ReaderToolsTest, ExportWritesTheWindowTextAndReplacesAFile)
{
    view().show_time = false;  // the export always carries the time
    view().hide_empty = true;
    // Three lines: "a", a single blank, and one character of three UTF-8 bytes. With hide_empty
    // on, the text export leaves out the blank line, so these give two rows and the sent "go" a
    // third.
    receive(dev, "a\r\n \r\n\xe4\xbd\xa0\r\n");
    ws.note_tx(dev, "go\n", 1);
    const QString path = dir.filePath(QStringLiteral("window.txt"));
    {
        // The old content is longer than the new, so writing over it without truncating would
        // leave a tail that the byte comparison catches.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older and much longer file that must go entirely\n");
    }
    host.answer = path;
    tools->export_current();
    EXPECT_EQ(host.asked, QStringList{QStringLiteral("Export this window|Text (*.txt);;All files (*.*)")});
    EXPECT_EQ(raw(path),
              QByteArray("08:05:09 dev in a\n08:05:09 dev in \xe4\xbd\xa0\n08:05:09 dev out go\n"));
    EXPECT_EQ(host.toasts, QStringList{QStringLiteral("Window exported")});
    EXPECT_TRUE(host.banners.isEmpty());
    EXPECT_TRUE(export_btn->hasFocus() || !export_btn->isVisible());

    view().hex_view = true;
    tools->export_current();
    // Hex rows show the line ends, and the blank line comes back as 20 0D 0A although hide_empty
    // is still on: four rows where the text export had three.
    EXPECT_EQ(read(path), QStringLiteral("08:05:09 dev in 61 0D 0A\n08:05:09 dev in 20 0D 0A\n"
                                         "08:05:09 dev in E4 BD A0 0D 0A\n08:05:09 dev out 67 6F 0A\n"));

    // An empty window gives an empty file; a cancelled dialog writes nothing.
    ASSERT_TRUE(ws.clear_window(view().id).ok);
    tools->export_current();
    EXPECT_EQ(raw(path), QByteArray());
    host.answer.clear();
    tools->export_current();
    // One toast each for the text, hex and empty exports; the cancelled one adds none.
    EXPECT_EQ(host.toasts.size(), 3);
}

TEST_F(ReaderToolsTest, AFailedExportSaysSoAndKeepsWhatWasThere)
{
    receive(dev, "a\r\n");
    struct Case {
        const char* name;
        QString path;
    };
    const QString folder = dir.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The first target exists but is a directory; the second lies in a directory that does not
    // exist. Neither can be opened as a file.
    const Case cases[] = {
        {"a folder", folder},
        {"a missing folder", dir.filePath(QStringLiteral("missing/window.txt"))},
    };
    host.language = QStringLiteral("zh");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied on each turn so that the count of one below belongs to this case alone.
        host.banners.clear();
        host.answer = c.path;
        tools->export_current();
        ASSERT_EQ(host.banners.size(), 1);
        EXPECT_TRUE(host.banners[0].startsWith(QStringLiteral("导出失败：")));
        EXPECT_GT(host.banners[0].size(), QStringLiteral("导出失败：").size());  // with the reason
        EXPECT_TRUE(host.toasts.isEmpty());
    }
    // The folder must not be replaced by a file, and the missing parent must not be created on the
    // way.
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());  // no stray temporary file
}

TEST_F(ReaderToolsTest, WritingIsAllOrNothing)
{
    // The text goes to a temporary beside the target: a target whose folder
    // takes no new file fails before the old file is touched.
    const QString path = dir.filePath(QStringLiteral("kept.txt"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    // write_export returns an empty string on success and a reason on failure, so the two checks
    // here are opposites.
    EXPECT_EQ(ReaderTools::write_export(path, QStringLiteral("new")), QString());
    EXPECT_EQ(raw(path), QByteArray("new"));
    // kept.txt is a file, so nothing can be created beneath it. The write fails and the content
    // from the first call must survive.
    EXPECT_NE(ReaderTools::write_export(dir.filePath(QStringLiteral("kept.txt/inner")), QStringLiteral("x")),
              QString());
    EXPECT_EQ(raw(path), QByteArray("new"));
}

TEST_F(ReaderToolsTest, FindHighlightsWrapsRoundAndAlertsWhenNothingMatches)
{
    view().show_time = false;
    receive(dev, "alpha\r\nbeta\r\nALPHA\r\n");
    sync();
    reader->moveCursor(QTextCursor::Start);
    find_edit->setText(QStringLiteral("alpha"));
    // The rows read "dev in alpha", "dev in beta" and "dev in ALPHA". The prefix with its blank
    // takes 7 characters, so the first match covers 7 to 12 and the second starts 7 into the third
    // block.
    const int second = block(2).position() + 7;

    tools->find_text(false);
    ASSERT_EQ(reader->extraSelections().size(), 1);
    EXPECT_EQ(reader->extraSelections()[0].cursor.selectionStart(), 7);
    // Searching forward leaves the caret at the end of the match, where the next search starts.
    // The match is marked by an extra selection, not by the caret's own selection.
    EXPECT_EQ(reader->textCursor().position(), 12);
    EXPECT_FALSE(reader->textCursor().hasSelection());
    QColor highlight = tokens().focus;
    highlight.setAlphaF(0.32);
    EXPECT_EQ(reader->extraSelections()[0].format.background().color(), highlight);

    tools->find_text(false);  // not case-sensitive
    EXPECT_EQ(reader->extraSelections()[0].cursor.selectionStart(), second);
    tools->find_text(false);  // wraps to the start
    EXPECT_EQ(reader->extraSelections()[0].cursor.selectionStart(), 7);
    EXPECT_FALSE(find_frame->alert());

    // After the wrap the caret is at 12, so the match ending there is the nearest one backward.
    // The caret then goes to its start, 7, so that the next backward search moves on.
    tools->find_text(true);  // backward from after the first match: that match again
    EXPECT_EQ(reader->extraSelections()[0].cursor.selectionStart(), 7);
    EXPECT_EQ(reader->textCursor().position(), 7);
    tools->find_text(true);  // wraps to the end
    EXPECT_EQ(reader->extraSelections()[0].cursor.selectionStart(), second);

    // The prefixes are text too.
    find_edit->setText(QStringLiteral("dev in"));
    tools->find_text(false);
    EXPECT_FALSE(find_frame->alert());

    find_edit->setText(QStringLiteral("gamma"));
    tools->find_text(false);
    EXPECT_TRUE(find_frame->alert());
    EXPECT_EQ(find_edit->toolTip(), QStringLiteral("No match in this window"));
    EXPECT_EQ(reader->extraSelections().size(), 1);  // the earlier highlight stays

    // An empty search text is no failed search: it takes away the alert and the tooltip left by
    // "gamma".
    find_edit->clear();
    tools->find_text(false);
    EXPECT_FALSE(find_frame->alert());
    EXPECT_EQ(find_edit->toolTip(), QString());
}

}  // namespace
}  // namespace nv::test
