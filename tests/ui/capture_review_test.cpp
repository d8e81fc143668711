// The capture review window on capture files made by the capture writer:
// summary, pages, filters, search across blocks, location, the hex and
// detail views, exports compared byte for byte with the reader's own,
// failures shown without loss, and windows closed while a job reads.
#include "capture/capture_file.h"
#include "capture/capture_read.h"
#include "capture_host.h"
#include "i18n.h"
#include "text_rules.h"
#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"
#include "ui/capture/capture_review.h"
#include "ui/forms/session_choice.h"
#include "ui/widgets/buttons.h"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace nv {
namespace {

using namespace Qt::StringLiterals;

// Tests the review window from the outside: a test writes a capture, opens it through the
// controller, works the widgets and compares what they show. Reading runs in jobs, so after an
// action the test waits for the window's operation_done signal, whose operation names the fixture
// collects in one list. The counts given to the waits are totals since the test began, so adding a
// step that loads a page shifts the later numbers. Where an action should read nothing, the
// window's token or its job list is checked instead.
constexpr int WAIT_MS = 30000;

// Goes through a throwaway Session so that the metadata has the form session_metadata() gives. The
// name and port reappear in the window as "Board · /dev/ttyA".
Json metadata(const QString& name, const QString& port)
{
    Session session;
    session.name = name;
    session.port = port;
    return session_metadata(session);
}

using Offers = std::function<void(CaptureTask& task)>;

// A finished capture of two sources, "s1" (Board) and "s2" (Probe), holding
// what `offers` puts into it.
void make_capture(const QString& path, const Offers& offers)
{
    auto one = std::make_shared<PlainSource>();
    auto two = std::make_shared<PlainSource>();
    std::shared_ptr<CaptureTask> task = CaptureTask::create(
        path, {{u"s1"_s, one, metadata(u"Board"_s, u"/dev/ttyA"_s)},
               {u"s2"_s, two, metadata(u"Probe"_s, u"/dev/ttyB"_s)}});
    task->start();
    // An ASSERT here leaves only make_capture(); the calling test runs on and fails later at its
    // own waits or checks.
    ASSERT_TRUE(task->wait_attached(20));
    offers(*task);
    // Stopping writes the end boundary of each source and the reason that the summary shows as
    // "Stopped by user". The file is complete once done() has been waited for, and the error is
    // read after that.
    task->stop();
    ASSERT_TRUE(task->done().wait(60));
    ASSERT_TRUE(task->error().isEmpty()) << task->error().toStdString();
}

// A file that can't be opened gives the same empty array as an empty file, so a comparison of two
// files needs a separate check that there is content.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Holds the host, the controller and the record of what the window asked and finished. The
// controller works on the host by reference, so TearDown() shuts it down while the host member
// still exists.
class CaptureReviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This setting reaches beyond the fixture, so TearDown() turns it off again for the tests
        // that follow.
        set_reduced(true);
        controller = new CaptureController(host);
        controller->timer()->stop();
        // Replaces the file dialog: the question is kept in `asked` and `answer` is returned at
        // once. A test must therefore set `answer` before it clicks an export button.
        controller->file_chooser.choose = [this](QWidget*, const FileChooser::Ask& ask) {
            asked.push_back(ask);
            return answer;
        };
    }
    void TearDown() override
    {
        controller->shutdown();
        set_reduced(false);
    }

    // Opens a review window and waits for its first page.
    CaptureReview* open(const QString& path)
    {
        controller->open_file(path);
        CaptureReview* review = controller->reviews.back();
        // Connected before control returns to the event loop. The waiting itself is left to the
        // caller, with wait_page() or, for a file that can't be read, wait_for() on "open".
        watch(review);
        return review;
    }
    // The review is the context object, so the connection ends with the window. Several windows of
    // one test add to the same lists.
    void watch(CaptureReview* review)
    {
        QObject::connect(review, &CaptureReview::operation_done, review,
                         [this](const QString& operation, const QString& error) {
                             done.append(operation);
                             errors.append(error);
                         });
    }
    // Waits until `operation` has been handled `count` times in all.
    bool wait_for(const QString& operation, int count = 1)
    {
        return QTest::qWaitFor([&] { return done.count(operation) >= count; }, WAIT_MS);
    }
    bool wait_page(int count = 1) { return wait_for(u"page"_s, count); }

    // A missing row gives an empty string, so a wrong row count shows as a failed comparison and
    // not as a crash. Column 0 is the event id, 2 the source, 3 the kind, 4 the size in bytes and
    // 5 the preview.
    static QString cell(CaptureReview* review, int row, int column)
    {
        const QTreeWidgetItem* item = review->list->topLevelItem(row);
        return item ? item->text(column) : QString();
    }
    static QString current_id(CaptureReview* review)
    {
        const QTreeWidgetItem* item = review->list->currentItem();
        return item ? item->text(0) : QString();
    }

    test::CaptureHostStub host;
    CaptureController* controller = nullptr;
    std::vector<FileChooser::Ask> asked;
    // Empty stands for a file dialog closed without a choice.
    QString answer;
    // Filled together with `errors`, so the same index in both belongs to the same operation; an
    // operation that failed is listed here too.
    QStringList done;
    QStringList errors;
};

// 400 receive blocks of s1 "line N\r\n" with "OK" in blocks 10 and 200, a
// transmit of s2, and an "O" / "K" pair split over two blocks of s2.
void lines(CaptureTask& task)
{
    for (int n = 0; n < 400; ++n) {
        QByteArray data = "line " + QByteArray::number(n) + "\r\n";
        if (n == 10 || n == 200)
            data = "OK " + data;
        task.offer(u"s1"_s, u"rx"_s, data);
    }
    task.offer(u"s2"_s, u"tx"_s, "AT\r\n", {}, {}, 1, Json{{"status", "complete"}, {"requested_bytes", 4}});
    // Neither block holds "OK" by itself, so a search that looked at one block at a time would
    // miss it.
    task.offer(u"s2"_s, u"rx"_s, "xxO");
    task.offer(u"s2"_s, u"rx"_s, "Kyy");
}

TEST(CaptureReviewPieces, HexDumpLines)
{
    // The length 4 is given because the zero byte would otherwise end the literal. With the 19
    // characters after it that makes 23 bytes: one full line of 16 and one of 7, padded so that
    // the text column lines up. The bytes 00 and 7F show as dots.
    const QByteArray data = QByteArray("AB\x00\x7F", 4) + QByteArray("0123456789abcdefXYZ");
    EXPECT_EQ(hex_dump(data), u"00000000  41 42 00 7F 30 31 32 33 34 35 36 37 38 39 61 62  AB..0123456789ab\n"
                              "00000010  63 64 65 66 58 59 5A                             cdefXYZ"_s);
    // The dump stops at 64 KiB: 65536 / 16 = 4096 lines, and the last has no line break, which
    // leaves 4095.
    EXPECT_EQ(hex_dump(QByteArray(70000, 'a')).count(u'\n'), 4095);
    EXPECT_EQ(hex_dump({}), QString());
}

TEST(CaptureReviewPieces, ShownTimeKeepsTheStoredOffset)
{
    // The clock time is shown as stored, converted neither to UTC nor to the local zone. In the
    // second case UTC would already be 04:30 on the 23rd, so a conversion would change the day.
    // Microseconds are cut to milliseconds, and text that is no time comes back unchanged.
    EXPECT_EQ(shown_time(u"2026-10-22T12:00:01.250000+08:00"_s, u"%Y-%m-%d %t.%N"_s),
              u"2026-10-22 12:00:01.250"_s);
    EXPECT_EQ(shown_time(u"2026-10-22T23:30:00.000000-05:00"_s, u"%d %h:%M"_s), u"22 23:30"_s);
    EXPECT_EQ(shown_time(u"not a time"_s, u"%t"_s), u"not a time"_s);
}

TEST_F(CaptureReviewTest, OpensPagesAndFilters)
{
    const QString path = host.file(u"lines.uartcap"_s);
    make_capture(path, lines);
    CaptureReview* review = open(path);
    ASSERT_TRUE(wait_page());
    EXPECT_FALSE(review->loading());
    // 403 data events and the start and end boundary of each source.
    EXPECT_TRUE(review->summary->text().startsWith(u"Finished · 2 sources · "_s))
        << review->summary->text().toStdString();
    EXPECT_TRUE(review->summary->text().endsWith(u" · 407 events · Fault events 0"_s));
    EXPECT_EQ(review->summary_reason->text(), u"Stopped by user"_s);
    // A page holds 150 rows, so 407 events make three pages, the last with 107.
    EXPECT_EQ(review->status->text(), u"1–150 / 407"_s);
    EXPECT_EQ(review->list->topLevelItemCount(), 150);
    // The two start boundaries come first, which puts the first data block in row 2. Its line end
    // shows as the typed characters \r\n, while the size counts the real 8 bytes.
    EXPECT_EQ(cell(review, 0, 3), u"Capture started"_s);
    EXPECT_EQ(cell(review, 2, 2), u"Board"_s);
    EXPECT_EQ(cell(review, 2, 3), u"RX"_s);
    EXPECT_EQ(cell(review, 2, 4), u"8"_s);
    EXPECT_EQ(cell(review, 2, 5), u"line 0\\r\\n"_s);
    EXPECT_EQ(review->list->topLevelItem(2)->foreground(3).color(), tokens().direction_rx);
    EXPECT_EQ(current_id(review), cell(review, 0, 0));
    EXPECT_FALSE(review->prev->isEnabled());
    EXPECT_TRUE(review->next->isEnabled());
    EXPECT_EQ(review->source->count(), 3);
    EXPECT_EQ(review->source->itemText(1), u"Board · /dev/ttyA"_s);
    EXPECT_EQ(review->windowTitle(), u"Capture review · lines.uartcap"_s);

    review->next->click();
    // Each click starts one page read, so the expected count rises by one with every step from
    // here on.
    ASSERT_TRUE(wait_page(2));
    EXPECT_EQ(review->status->text(), u"151–300 / 407"_s);
    EXPECT_TRUE(review->prev->isEnabled());
    review->next->click();
    ASSERT_TRUE(wait_page(3));
    EXPECT_EQ(review->status->text(), u"301–407 / 407"_s);
    EXPECT_FALSE(review->next->isEnabled());
    review->prev->click();
    ASSERT_TRUE(wait_page(4));
    EXPECT_EQ(review->status->text(), u"151–300 / 407"_s);

    // Source s2 and transmit only: its one transmit beside its boundaries.
    review->source->setCurrentIndex(2);
    // s2 has three data blocks and two boundaries, which makes 5. The direction filter then drops
    // the two receives but keeps the boundaries, which leaves 3. Changing a filter also goes back
    // to the first page, though the window stood at row 151.
    ASSERT_TRUE(wait_page(5));
    EXPECT_EQ(review->status->text(), u"1–5 / 5"_s);
    review->direction->setCurrentIndex(2);
    ASSERT_TRUE(wait_page(6));
    EXPECT_EQ(review->status->text(), u"1–3 / 3"_s);
    EXPECT_EQ(cell(review, 1, 3), u"TX"_s);
    review->list->setCurrentItem(review->list->topLevelItem(1));
    const QStringList detail = review->detail->toPlainText().split(u'\n');
    EXPECT_TRUE(detail[0].startsWith(u"#"_s + cell(review, 1, 0) + u" · "_s));
    EXPECT_TRUE(detail[0].endsWith(u" · Probe · TX · 4 B"_s));
    EXPECT_EQ(detail[1], u"Write completed · Requested 4 B · Confirmed 4 B"_s);
    EXPECT_EQ(detail[2], u"AT"_s);
    // 47 is the width of 16 hex pairs with single spaces between them (16 * 3 - 1), so a short
    // line is padded to the same text column as a full one.
    EXPECT_EQ(detail.last(), u"00000000  "_s + u"41 54 0D 0A"_s.leftJustified(47) + u"  AT.."_s);
}

TEST_F(CaptureReviewTest, SearchFindsTheNextBlockAndStartsOverForANewKey)
{
    const QString path = host.file(u"search.uartcap"_s);
    make_capture(path, lines);
    CaptureReview* review = open(path);
    ASSERT_TRUE(wait_page());
    review->query->setText(u"OK"_s);
    review->find_button->click();
    // A hit is followed by a page read that starts at the block found, so the test waits for the
    // page and looks at row 0.
    ASSERT_TRUE(wait_page(2));
    EXPECT_EQ(cell(review, 0, 5), u"OK line 10\\r\\n"_s);
    EXPECT_EQ(current_id(review), cell(review, 0, 0));
    // The same key again goes on after the last hit, from block 10 to block 200.
    QTest::keyClick(review->query, Qt::Key_Return);
    ASSERT_TRUE(wait_page(3));
    EXPECT_EQ(cell(review, 0, 5), u"OK line 200\\r\\n"_s);
    // The match split over two blocks begins in the first of them.
    QTest::keyClick(review->query, Qt::Key_Return);
    ASSERT_TRUE(wait_page(4));
    EXPECT_EQ(cell(review, 0, 5), u"xxO"_s);
    QTest::keyClick(review->query, Qt::Key_Return);
    // With no further hit no page is read, so the test waits for the fourth search and not for a
    // fifth page.
    ASSERT_TRUE(wait_for(u"search"_s, 4));
    EXPECT_EQ(review->status->text(), u"No matching data found"_s);
    EXPECT_EQ(cell(review, 0, 5), u"xxO"_s);  // the page stays

    // Bytes are a new key: the search starts from the beginning again.
    review->find_hex->setChecked(true);
    // The same two letters as bytes. If the position of the text search were kept, this would find
    // nothing, as that search had reached the end.
    review->query->setText(u"4F 4B"_s);
    review->find_button->click();
    ASSERT_TRUE(wait_page(5));
    EXPECT_EQ(cell(review, 0, 5), u"OK line 10\\r\\n"_s);
    // "4G" is not valid hex. The failure arrives as a finished search, which makes it the sixth.
    review->query->setText(u"4G"_s);
    review->find_button->click();
    ASSERT_TRUE(wait_for(u"search"_s, 6));
    EXPECT_TRUE(review->status->text().startsWith(u"Operation failed: "_s))
        << review->status->text().toStdString();
    review->query->clear();
    const int launched = review->token;
    review->find_button->click();
    EXPECT_EQ(review->token, launched);  // an empty query does nothing
}

TEST_F(CaptureReviewTest, LocateByIdAndTimeRespectsTheSourceFilter)
{
    const QString path = host.file(u"locate.uartcap"_s);
    make_capture(path, lines);
    CaptureReader reader(path);
    const CapturePage page = reader.page(24, ReadFilter{u"s1"_s});
    const std::int64_t id = page.rows.front().id;
    const QString wall = page.rows.front().wall;
    reader.close();
    CaptureReview* review = open(path);
    ASSERT_TRUE(wait_page());
    review->goto_field->setText(QString::number(id));
    review->goto_button->click();
    ASSERT_TRUE(wait_page(2));
    EXPECT_EQ(cell(review, 0, 0), QString::number(id));
    review->source->setCurrentIndex(2);  // s2
    ASSERT_TRUE(wait_page(3));
    // The field still holds the id of an s1 event. With s2 chosen it counts as not found, and the
    // filter is not changed to reach it.
    review->goto_button->click();
    ASSERT_TRUE(wait_for(u"locate"_s, 2));
    EXPECT_EQ(review->status->text(), u"No matching data found"_s);
    review->source->setCurrentIndex(1);
    ASSERT_TRUE(wait_page(4));
    // Index 1 switches the field from event id to time. The time is the stored text of the same
    // event, so the same row must come up.
    review->goto_kind->setCurrentIndex(1);
    review->goto_field->setText(wall);
    review->goto_button->click();
    ASSERT_TRUE(wait_page(5));
    EXPECT_EQ(cell(review, 0, 0), QString::number(id));
    // A time after the last event is a plain miss, while "soon" below can't be read as a time and
    // is reported as a failure.
    review->goto_field->setText(u"2999-01-01T00:00:00+00:00"_s);
    review->goto_button->click();
    ASSERT_TRUE(wait_for(u"locate"_s, 4));
    EXPECT_EQ(review->status->text(), u"No matching data found"_s);
    review->goto_field->setText(u"soon"_s);
    review->goto_button->click();
    ASSERT_TRUE(wait_for(u"locate"_s, 5));
    EXPECT_TRUE(review->status->text().startsWith(u"Operation failed: "_s));
}

TEST_F(CaptureReviewTest, DisplayTogglesRenderWithoutReading)
{
    const QString path = host.file(u"display.uartcap"_s);
    make_capture(path, [](CaptureTask& task) {
        task.offer(u"s1"_s, u"rx"_s, "\x1b[31mred\x1b[0m\tend\r\n");
        task.offer(u"s1"_s, u"rx"_s, QByteArray(70000, 'Z'));
    });
    CaptureReview* review = open(path);
    ASSERT_TRUE(wait_page());
    // The colour sequences are taken out of the preview and turned into a text colour. The tab
    // stays a real tab until the `invisible` toggle is on.
    EXPECT_EQ(cell(review, 2, 5), u"red\tend\\r\\n"_s);
    EXPECT_NE(review->list->topLevelItem(2)->foreground(5).color(), QColor());
    // An unchanged token and an empty job list show that the toggle redrew the rows already
    // loaded. Row 2 is made current first, so that the jump back to the first row can be seen.
    const int token = review->token;
    review->list->setCurrentItem(review->list->topLevelItem(2));
    review->hex->setChecked(true);
    EXPECT_EQ(review->token, token);
    EXPECT_TRUE(review->jobs.empty());
    // The hex view shows the stored bytes, so the escape sequences missing from the text preview
    // are present here.
    EXPECT_EQ(cell(review, 2, 5), u"1B 5B 33 31 6D 72 65 64 1B 5B 30 6D 09 65 6E 64 0D 0A"_s);
    EXPECT_EQ(current_id(review), cell(review, 0, 0));  // the first row again
    review->hex->setChecked(false);
    review->invisible->setChecked(true);
    EXPECT_TRUE(cell(review, 2, 5).contains(u"\\t"_s)) << cell(review, 2, 5).toStdString();
    review->invisible->setChecked(false);

    // A block beyond 64 KiB: 4096 dump lines, then the limit line.
    review->list->setCurrentItem(review->list->topLevelItem(3));
    const QStringList detail = review->detail->toPlainText().split(u'\n');
    EXPECT_EQ(detail.last(), u"Preview limited to 64 KiB; copy raw hex or export for all bytes."_s);
    EXPECT_EQ(detail.filter(u"5A 5A 5A 5A"_s).size(), 4096);
    // The list preview has its own, shorter limit of 512 characters, apart from the 64 KiB of the
    // detail view.
    EXPECT_EQ(cell(review, 3, 5).size(), 512);
    // Copying takes the whole block of 70000 bytes, not the part that the detail view shows.
    review->copy_current_block();
    EXPECT_EQ(QApplication::clipboard()->text(), hex_pairs(QByteArray(70000, 'Z')));

    review->list->clearSelection();
    review->list->topLevelItem(2)->setSelected(true);
    review->list->topLevelItem(3)->setSelected(true);
    review->copy_selected_rows();
    // Rows are joined by line breaks and their cells by tabs, in column order, so index 4 is the
    // size.
    const QStringList copied = QApplication::clipboard()->text().split(u'\n');
    ASSERT_EQ(copied.size(), 2);
    EXPECT_EQ(copied[0].split(u'\t').size(), 6 + 1);  // the preview holds a tab of its own
    EXPECT_EQ(copied[1].split(u'\t').value(4), u"70000"_s);
}

TEST_F(CaptureReviewTest, ExportsMatchTheReadersOwn)
{
    const QString path = host.file(u"export.uartcap"_s);
    make_capture(path, lines);
    CaptureReader reader(path);
    const QString text_expected = host.file(u"expected.txt"_s);
    const QString raw_expected = host.file(u"expected.bin"_s);
    // The window is brought to the same settings below: source s1 and the `invisible` toggle on. A
    // change to one side must be made on the other too.
    reader.export_text(text_expected, TextExportOptions{ReadFilter{u"s1"_s}, u"auto"_s, true});
    const std::int64_t first = reader.page(5, ReadFilter{u"s1"_s, u"rx"_s}).rows.front().id;
    const std::int64_t last = first + 40;
    reader.export_raw(raw_expected, u"s1"_s, u"rx"_s, EventRange{first, last});
    reader.close();

    CaptureReview* review = open(path);
    ASSERT_TRUE(wait_page());
    review->source->setCurrentIndex(1);
    ASSERT_TRUE(wait_page(2));
    review->invisible->setChecked(true);
    answer = host.file(u"shown.txt"_s);
    review->text_export_button->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, u"Export text"_s);
    EXPECT_EQ(asked[0].filter, u"Text (*.txt)"_s);
    EXPECT_TRUE(asked[0].start.isEmpty());
    EXPECT_TRUE(asked[0].confirm_overwrite);
    ASSERT_TRUE(wait_for(u"export_text"_s));
    EXPECT_EQ(review->status->text(), u"Export completed"_s);
    EXPECT_EQ(file_bytes(answer), file_bytes(text_expected));
    // Two unreadable files would compare as equal too, so this makes sure that something was
    // written.
    EXPECT_FALSE(file_bytes(answer).isEmpty());

    answer = host.file(u"shown.bin"_s);
    // Connected before the click, because the dialog has to be filled in while it is open. The
    // timer runs once the dialog handles events, and accept() lets the export go on to the file
    // question.
    QObject::connect(review, &CaptureReview::raw_dialog_opened, review, [&](QDialog* dialog) {
        QTimer::singleShot(0, dialog, [&, dialog] {
            const QList<SessionChoice*> choices = dialog->findChildren<SessionChoice*>();
            EXPECT_EQ(choices.value(0)->currentData().toString(), u"s1"_s);
            EXPECT_EQ(choices.value(1)->currentData().toString(), u"rx"_s);  // "all" has no entry
            const QList<QLineEdit*> fields = dialog->findChildren<QLineEdit*>();
            // The leading space checks that the field is trimmed before it is read as a number.
            fields.value(0)->setText(u" "_s + QString::number(first));
            fields.value(1)->setText(QString::number(last));
            dialog->accept();
        });
    });
    review->raw_export_button->click();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].filter, u"Binary (*.bin)"_s);
    ASSERT_TRUE(wait_for(u"export_raw"_s));
    EXPECT_EQ(file_bytes(answer), file_bytes(raw_expected));
    EXPECT_EQ(file_bytes(answer).left(8), QByteArray("line 4\r\n"));
}

TEST_F(CaptureReviewTest, FailingExportsKeepEverything)
{
    const QString path = host.file(u"keep.uartcap"_s);
    make_capture(path, lines);
    // Read before the window opens, to prove afterwards that the refused export left the capture
    // unchanged to the byte.
    const QByteArray capture = file_bytes(path);
    CaptureReview* review = open(path);
    ASSERT_TRUE(wait_page());
    const QString first_row = cell(review, 0, 0);

    // The capture itself as the target is refused and stays as it was.
    answer = path;
    review->text_export_button->click();
    ASSERT_TRUE(wait_for(u"export_text"_s));
    EXPECT_TRUE(review->status->text().startsWith(u"Operation failed: "_s))
        << review->status->text().toStdString();
    // A failed export also ends with operation_done, this time with an error text. The rows
    // already shown stay in the list.
    EXPECT_FALSE(errors.last().isEmpty());
    EXPECT_EQ(file_bytes(path), capture);
    EXPECT_EQ(cell(review, 0, 0), first_row);

    // A folder that does not exist leaves no file behind.
    answer = host.file(u"missing/out.txt"_s);
    review->text_export_button->click();
    ASSERT_TRUE(wait_for(u"export_text"_s, 2));
    EXPECT_TRUE(review->status->text().startsWith(u"Operation failed: "_s));
    EXPECT_FALSE(QFileInfo::exists(host.file(u"missing"_s)));

    // Nothing chosen: nothing launched.
    answer.clear();
    const int token = review->token;
    review->text_export_button->click();
    // The token is compared right after the click: an empty answer must end the export before a
    // job is started.
    EXPECT_EQ(review->token, token);
}

TEST_F(CaptureReviewTest, InvalidRawRangesAskForNoFile)
{
    const QString path = host.file(u"range.uartcap"_s);
    make_capture(path, lines);
    CaptureReview* review = open(path);
    ASSERT_TRUE(wait_page());
    // The first case has its end before its start. The others put one bad value into one field:
    // zero, a word, a negative number and a fraction.
    const std::vector<std::pair<QString, QString>> cases{
        {u"10"_s, u"5"_s}, {u"0"_s, u""_s}, {u"abc"_s, u""_s}, {u""_s, u"-3"_s}, {u"1.5"_s, u""_s}};
    for (const auto& [first, last] : cases) {
        // The handler holds references to this pass's `first` and `last`, so the connection must
        // end after one call; otherwise it would run again in the next pass with references that
        // are gone.
        QObject::connect(
            review, &CaptureReview::raw_dialog_opened, review,
            [&](QDialog* dialog) {
                QTimer::singleShot(0, dialog, [&, dialog] {
                    const QList<QLineEdit*> fields = dialog->findChildren<QLineEdit*>();
                    fields.value(0)->setText(first);
                    fields.value(1)->setText(last);
                    dialog->accept();
                });
            },
            Qt::SingleShotConnection);
        review->raw_export_button->click();
        // Checked without waiting, as the range is judged when the dialog is accepted, before a
        // file is asked for.
        EXPECT_EQ(review->status->text(), u"Invalid event range"_s)
            << first.toStdString() << " " << last.toStdString();
    }
    EXPECT_TRUE(asked.empty());
}

TEST_F(CaptureReviewTest, UnreadableFileShowsTheReadersText)
{
    const QString path = host.file(u"junk.uartcap"_s);
    QFile junk(path);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a database at all, just text");
    junk.close();
    CaptureReview* review = open(path);
    // The first operation fails here, so no page follows and wait_page() would run into its time
    // limit.
    ASSERT_TRUE(wait_for(u"open"_s));
    EXPECT_TRUE(review->status->text().startsWith(u"Operation failed: "_s));
    EXPECT_EQ(review->summary->text(), u"Unable to open capture file"_s);
    EXPECT_EQ(review->list->topLevelItemCount(), 0);
    // The window still counts as loading because no summary arrived, and that is what keeps the
    // filter change below from starting a read.
    EXPECT_TRUE(review->loading());
    review->direction->setCurrentIndex(1);
    EXPECT_TRUE(review->jobs.empty());  // filters load nothing before a summary

    CaptureReview* missing = open(host.file(u"none.uartcap"_s));
    ASSERT_TRUE(wait_for(u"open"_s, 2));
    // The count is 2 because both windows report into the same list. The prefix follows the
    // window's language, while the reader's own message is shown as it comes.
    EXPECT_EQ(missing->status->text(), u"Operation failed: 采集文件不存在"_s);
}

TEST_F(CaptureReviewTest, NewerOperationsAndClosingDropOlderResults)
{
    const QString path = host.file(u"big.uartcap"_s);
    make_capture(path, [](CaptureTask& task) {
        // 20000 blocks of 64 bytes, 1,280,000 in all, give a search enough to read that the next
        // step can overtake it. The blocks hold single letters repeated, so the needle with its
        // spaces can't match and the search has no early end.
        for (int n = 0; n < 20000; ++n) {
            ASSERT_TRUE(task.offer(u"s1"_s, u"rx"_s, QByteArray(64, char('a' + n % 26))));
            // Within the writer's backlog limit.
            if (n % 1000 == 999) {
                // Waits until the queue is empty after every 1000 blocks, or 64,000 bytes, so that
                // offer() keeps accepting data.
                ASSERT_TRUE(QTest::qWaitFor([&] { return task.snapshot().queued_bytes == 0; }, WAIT_MS));
            }
        }
    });
    CaptureReview* review = open(path);
    ASSERT_TRUE(wait_page());
    // A filter change while a search runs: only the page arrives.
    review->query->setText(u"needle that is nowhere"_s);
    review->find_button->click();
    // A shared pointer of the test's own keeps the job alive for the checks after the window has
    // let go of it.
    std::shared_ptr<ReviewJob> search = review->jobs.back();
    review->direction->setCurrentIndex(1);
    // The flag is set within the filter change itself, so it can be checked without waiting.
    EXPECT_TRUE(search->cancel.is_set());
    ASSERT_TRUE(wait_page(2));
    EXPECT_TRUE(search->wait(WAIT_MS));
    // Handles events for a moment after the job has ended, so that a late result would have
    // arrived before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(done.count(u"search"_s), 0);
    // The 20000 receives and the four boundaries, written with a thousands separator.
    EXPECT_EQ(review->status->text(), u"1–150 / 20,004"_s);

    // Cancel task: the job stops, its result never shows.
    review->find_button->click();
    std::shared_ptr<ReviewJob> cancelled = review->jobs.back();
    review->cancel_button->click();
    EXPECT_EQ(review->status->text(), u"Task cancelled"_s);
    EXPECT_TRUE(cancelled->wait(WAIT_MS));
    QTest::qWait(50);
    EXPECT_EQ(done.count(u"search"_s), 0);
    EXPECT_EQ(review->status->text(), u"Task cancelled"_s);

    // Closing while reading: the window goes, its job ends delivering nothing.
    review->find_button->click();
    std::shared_ptr<ReviewJob> orphan = review->jobs.back();
    // Becomes null when the window is destroyed. From close() on the test goes through this guard
    // and the job, no longer through `review`.
    const QPointer<CaptureReview> guard(review);
    review->close();
    EXPECT_TRUE(orphan->cancel.is_set());
    ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, WAIT_MS));
    EXPECT_TRUE(orphan->wait(WAIT_MS));
    QTest::qWait(50);
    EXPECT_EQ(done.count(u"search"_s), 0);
}

TEST_F(CaptureReviewTest, CaptureStillRecordingReadsAsUnclean)
{
    const QString path = host.file(u"live.uartcap"_s);
    auto source = std::make_shared<PlainSource>();
    std::shared_ptr<CaptureTask> task = CaptureTask::create(
        path, {{u"s1"_s, source, metadata(u"Board"_s, u"/dev/ttyA"_s)}});
    task->start();
    ASSERT_TRUE(task->wait_attached(20));
    task->offer(u"s1"_s, u"rx"_s, "hello");
    // Waits until the 5 bytes of "hello" are counted as saved, so that the file has content when
    // the window reads it beside the running writer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return task->snapshot().saved_bytes == 5; }, WAIT_MS));
    CaptureReview* review = open(path);
    ASSERT_TRUE(wait_page());
    EXPECT_TRUE(review->summary->text().startsWith(u"Unclean end or still recording · 1 sources"_s))
        << review->summary->text().toStdString();
    // The capture is ended before the test returns, as its file lies in the host's temporary
    // folder, which is removed with the host.
    task->stop();
    ASSERT_TRUE(task->done().wait(20));
}

TEST_F(CaptureReviewTest, RetranslateAndRestyleKeepTheRows)
{
    const QString path = host.file(u"lang.uartcap"_s);
    make_capture(path, lines);
    CaptureReview* review = open(path);
    ASSERT_TRUE(wait_page());
    // The status "1–150 / 407" has no words in it, so it must come through the change of language
    // as it is.
    const QString status = review->status->text();
    host.language = u"zh"_s;
    // The host's language is read again by this call; setting the field alone changes nothing on
    // screen. Names and ports from the capture are data and stay untranslated.
    controller->retranslate();
    EXPECT_EQ(review->windowTitle(), u"采集回看 · lang.uartcap"_s);
    EXPECT_EQ(review->source->itemText(0), u"全部来源"_s);
    EXPECT_EQ(review->source->itemText(1), u"Board · /dev/ttyA"_s);
    EXPECT_TRUE(review->summary->text().startsWith(u"已完成 · 2 个来源"_s));
    EXPECT_EQ(review->list->headerItem()->text(0), u"事件"_s);
    EXPECT_EQ(cell(review, 0, 3), u"采集开始"_s);
    EXPECT_EQ(review->status->text(), status);
    EXPECT_EQ(review->help_button->accessibleName(), u"采集回看帮助"_s);
    set_active(u"light");
    controller->restyle();
    // The colour is stored in the row itself, so restyle() has to set it again for rows already in
    // the list.
    EXPECT_EQ(review->list->topLevelItem(2)->foreground(3).color(), THEMES.light.direction_rx);
    EXPECT_EQ(review->list->topLevelItemCount(), 150);
    // The active theme is shared by the whole program, so it is set back to dark for the tests
    // that follow.
    set_active(u"dark");
}

}  // namespace
}  // namespace nv
