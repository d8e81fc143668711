// Screenshots of the capture dialogs, the Capture button, the review window
// and the help in both themes and both languages (gallery/capture-*.png).
#include "capture/capture_file.h"
#include "capture_host.h"
#include "gallery.h"
#include "ui/capture/capture_help.h"
#include "ui/capture/capture_review.h"
#include "ui/widgets/buttons.h"

#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace Qt::StringLiterals;

// Drives a CaptureController over a stub window holding two connected sessions and saves a picture
// of each stage under a fixed name. The base fixture is set up first, then its language and theme
// are copied into the host before the controller is built. One test goes through the dialogs and
// the button of a running capture; the other writes a finished capture file, opens it for review
// and then shows the help over it.
class CaptureGallery : public test::GalleryTest {
protected:
    void SetUp() override
    {
        test::GalleryTest::SetUp();
        host.language = lang;
        host.ws.prefs.theme = theme;
        // The name holds markup and an ampersand, so a picture shows at once if a view renders a
        // session name as rich text.
        host.add_session(u"s1"_s, u"Board <b>&</b>"_s, u"/dev/ttyUSB0"_s);
        host.add_session(u"s2"_s, u"Probe"_s, u"/dev/ttyACM1"_s);
        host.ws.selected_session_id = u"s1"_s;
        controller = new CaptureController(host);
        // With the timer stopped, the pictures depend on the refresh() the test calls itself.
        controller->timer()->stop();
        host.show();
    }
    void TearDown() override
    {
        controller->shutdown();
        test::GalleryTest::TearDown();
    }

    test::CaptureHostStub host;
    CaptureController* controller = nullptr;
};

TEST_P(CaptureGallery, StartDialogButtonAndDetails)
{
    // Connected before start_dialog(), since the signal comes as the dialog opens. The 50 ms give
    // it time to be laid out and painted, and reject() closes it without starting a capture.
    QObject::connect(controller, &CaptureController::start_dialog_opened, controller,
                     [this](QDialog* dialog) {
                         QTimer::singleShot(50, dialog, [this, dialog] {
                             save(*dialog, "capture-start");
                             dialog->reject();
                         });
                     });
    controller->start_dialog();

    controller->start_capture(host.file(u"shot"_s), {u"s1"_s, u"s2"_s});
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->task()->snapshot().state == u"running"; }, 20000));
    controller->task()->offer(u"s1"_s, u"rx"_s, QByteArray(3000, 'x'));
    controller->refresh();
    controller->button()->resize(controller->button()->sizeHint());
    save(*controller->button(), "capture-button");
    QObject::connect(controller, &CaptureController::details_opened, controller, [this](QDialog* dialog) {
        QTimer::singleShot(50, dialog, [this, dialog] {
            save(*dialog, "capture-details");
            dialog->reject();
        });
    });
    controller->details();
}

TEST_P(CaptureGallery, ReviewWindowAndHelp)
{
    const QString path = host.file(u"review.uartcap"_s);
    {
        std::shared_ptr<CaptureTask> task = CaptureTask::create(
            path, {{u"s1"_s, host.sources.value(u"s1"_s), session_metadata(host.ws.sessions[0])},
                   {u"s2"_s, host.sources.value(u"s2"_s), session_metadata(host.ws.sessions[1])}});
        task->start();
        // Data is offered once the sources are attached, and the file is opened after done(), when
        // the writer has finished with it.
        ASSERT_TRUE(task->wait_attached(20));
        for (int n = 0; n < 40; ++n)
            task->offer(u"s1"_s, u"rx"_s, "\x1b[32mOK\x1b[0m temp=" + QByteArray::number(20 + n) + "\r\n");
        task->offer(u"s2"_s, u"tx"_s, "AT+GMR\r\n", {}, {}, 1, Json{{"status", "complete"}});
        task->stop();
        ASSERT_TRUE(task->done().wait(20));
    }
    controller->open_file(path);
    CaptureReview* review = controller->reviews.back();
    ASSERT_TRUE(QTest::qWaitFor([&] { return review->list->topLevelItemCount() > 0; }, 20000));
    // Rows 0 and 1 are the start boundaries of the two sources, so row 2 is the first data,
    // "temp=20".
    review->list->setCurrentItem(review->list->topLevelItem(2));
    save(*review, "capture-review");
    review->hex->setChecked(true);
    save(*review, "capture-review-hex");

    CaptureHelpDialog help(review, [this](const QString& key) { return tr(lang, key); });
    help.show();
    QTest::qWait(50);
    save(help, "capture-help");
    help.reject();
}

NV_GALLERY_LOOKS(Shots, CaptureGallery);

}  // namespace
}  // namespace nv
