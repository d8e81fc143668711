// The session page: its height bounds from the mounted form and the screen,
// the edge drags, the opening place, dimming its host, the fades and the tab
// order.
#include "ui/appearance/motion.h"
#include "ui/forms/session_dialog.h"
#include "ui/forms/session_field.h"
#include "ui/forms/session_rows.h"
#include "ui/qt_print.h"
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace nv {
namespace {

using test::MotionAndTheme;

// A form of a fixed content height, or of the rows it holds.
class FakeForm : public QWidget, public MountedForm {
public:
    explicit FakeForm(int height = 0) : fixed(height)
    {
        setObjectName(QStringLiteral("sessionBody"));
        column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
    }
    void sync_columns(int) override { ++syncs; }
    std::optional<QList<QWidget*>> focus_widgets() const override { return focus; }
    int content_height() const override
    {
        if (fixed > 0)
            return fixed;
        int total = 0;
        for (int i = 0; i < column->count(); ++i)
            if (QWidget* widget = column->itemAt(i)->widget(); widget && !widget->isHidden())
                total += std::max(1, widget->height());
        return total;
    }

    int fixed;
    int syncs = 0;
    QList<QWidget*> focus;
    QVBoxLayout* column;
};

// A host window that counts how it is dimmed.
class FakeHost : public QWidget, public ScrimHost {
public:
    void show_scrim() override { ++shows; }
    void hide_scrim() override { ++hides; }
    int shows = 0;
    int hides = 0;
};

int screen_cap()
{
    return std::max(256, QGuiApplication::primaryScreen()->availableGeometry().height() - 32);
}

void drag(QWidget& grip, int dy)
{
    const QPointF start = grip.mapToGlobal(QPointF(grip.width() / 2.0, 3));
    const auto send = [&](QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
        QMouseEvent event(type, grip.mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&grip, &event);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    // The page moves under the pointer; every step counts from the press.
    send(QEvent::MouseMove, start + QPointF(0, dy / 2.0), Qt::LeftButton);
    send(QEvent::MouseMove, start + QPointF(0, dy), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + QPointF(0, dy), Qt::NoButton);
}

HeightGrip* grip(SessionDialog& page, int index) { return page.findChildren<HeightGrip*>().at(index); }

class SessionPage : public ::testing::Test {
protected:
    void open(int content)
    {
        form = new FakeForm(content);
        page.mount(form);
        page.present();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    }
    void TearDown() override { page.hide(); }

    MotionAndTheme guard{true};
    SessionDialog page;
    FakeForm* form = nullptr;
};

struct BoundsCase {
    const char* name;
    int content;
    int least;
    int greatest;  // -1: the screen's cap
    int opening;
};

void PrintTo(const BoundsCase& c, std::ostream* out) { *out << c.name; }

class PageBounds : public SessionPage, public ::testing::WithParamInterface<BoundsCase> {};

TEST_P(PageBounds, FollowTheContentWithinTheScreen)
{
    const BoundsCase& c = GetParam();
    open(c.content);
    const int greatest = c.greatest < 0 ? screen_cap() : c.greatest;
    EXPECT_EQ(page.minimumHeight(), c.least);
    EXPECT_EQ(page.maximumHeight(), greatest);
    EXPECT_EQ(page.height(), c.opening);
    EXPECT_EQ(page.width(), 560);
    EXPECT_GE(form->minimumHeight(), std::max(1, c.content));
    EXPECT_EQ(page.scroll->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

INSTANTIATE_TEST_SUITE_P(Cases, PageBounds,
                         ::testing::Values(BoundsCase{"short_form", 100, 256, 256, 256},
                                           BoundsCase{"empty_form", 0, 256, 256, 256},
                                           BoundsCase{"mid_form", 300, 256, 396, 396},
                                           BoundsCase{"tall_form", 5000, 256, -1, 480}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionPage, GripsCannotChangeAPageWithoutRoom)
{
    open(100);
    drag(*grip(page, 1), 200);
    EXPECT_EQ(page.height(), 256);
    drag(*grip(page, 0), -200);
    EXPECT_EQ(page.height(), 256);
}

TEST_F(SessionPage, GripsDragEitherEdgeWithinTheBounds)
{
    open(5000);
    ASSERT_EQ(page.height(), 480);
    const int top = page.y();
    drag(*grip(page, 1), 5000);
    EXPECT_EQ(page.height(), screen_cap());
    EXPECT_EQ(page.y(), top);
    page.apply_vertical_edge(PageSide::Bottom, 0, top, 480);
    ASSERT_EQ(page.height(), 480);
    const int bottom = page.y() + page.height();
    drag(*grip(page, 0), -100);
    EXPECT_EQ(page.height(), 580);
    EXPECT_EQ(page.y() + page.height(), bottom);
    drag(*grip(page, 0), 1000);
    EXPECT_EQ(page.height(), 256);
    EXPECT_EQ(page.y() + page.height(), bottom);
}

TEST_F(SessionPage, GrowingRowsRaiseTheCeilingAndHiddenRowsShrinkThePage)
{
    form = new FakeForm;
    std::vector<ValueRow*> rows;
    for (int i = 0; i < 12; ++i) {
        rows.push_back(new ValueRow(new SessionField(SessionField::Kind::Number)));
        form->column->addWidget(rows.back());
    }
    page.mount(form);
    page.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ASSERT_EQ(page.height(), 480);
    const int ceiling = page.maximumHeight();
    EXPECT_EQ(ceiling, 48 + 12 * 44 + 48);
    rows[3]->set_note(QString(200, QChar(0x4E2D)), true);
    ASSERT_GT(rows[3]->height(), 44);
    EXPECT_EQ(page.maximumHeight(), ceiling + rows[3]->height() - 44);
    EXPECT_EQ(page.height(), 480);
    for (int i = 2; i < 12; ++i)
        rows[i]->hide();
    page.refit();
    EXPECT_EQ(page.height(), 256);
    EXPECT_EQ(page.maximumHeight(), 256);
}

TEST(SessionPageOpening, CentresOnItsHostAndKeepsItsTopOnScreen)
{
    MotionAndTheme guard(true);
    FakeHost host;
    host.setGeometry(100, 0, 900, 200);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    SessionDialog page(&host);
    page.mount(new FakeForm(1000));
    page.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const QPoint centre = host.frameGeometry().center();
    EXPECT_EQ(page.pos(), QPoint(centre.x() - 280, std::max(24, centre.y() - 240)));
    EXPECT_EQ(page.y(), 24);
    EXPECT_EQ(host.shows, 1);
    EXPECT_DOUBLE_EQ(page.windowOpacity(), 1.0);
    page.done(QDialog::Accepted);
    EXPECT_FALSE(page.isVisible());
    EXPECT_GE(host.hides, 1);
    EXPECT_EQ(page.result(), QDialog::Accepted);
    page.present();
    EXPECT_EQ(host.shows, 2);
    EXPECT_FALSE(page.closing());
    QSignalSpy rejected(&page, &QDialog::rejected);
    page.cancel_btn->click();
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_FALSE(page.isVisible());
}

TEST(SessionPageOpening, ASecondDoneClosesWithoutWaitingForTheFade)
{
    MotionAndTheme guard(false);
    FakeHost host;
    host.show();
    SessionDialog page(&host);
    page.mount(new FakeForm(100));
    page.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.done(QDialog::Rejected);
    EXPECT_TRUE(page.closing());
    EXPECT_TRUE(page.isVisible());
    page.done(QDialog::Accepted);
    EXPECT_FALSE(page.isVisible());
    EXPECT_EQ(page.result(), QDialog::Accepted);

    page.present();
    EXPECT_EQ(host.shows, 2);
    page.done(QDialog::Rejected);
    EXPECT_TRUE(page.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.isVisible(); }, 10000));
    EXPECT_EQ(page.result(), QDialog::Rejected);
    EXPECT_FALSE(page.closing());
}

TEST(SessionPageOpening, PresentedDuringTheClosingFadeStaysOpen)
{
    MotionAndTheme guard(false);
    FakeHost host;
    host.show();
    SessionDialog page(&host);
    page.mount(new FakeForm(100));
    page.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QSignalSpy finished(&page, &QDialog::finished);
    page.done(QDialog::Accepted);
    ASSERT_TRUE(page.closing());
    EXPECT_EQ(host.hides, 1);
    page.present();
    EXPECT_FALSE(page.closing());
    EXPECT_DOUBLE_EQ(page.windowOpacity(), 1.0);
    EXPECT_EQ(host.shows, 2);  // dimmed again
    // Longer than the fade: the page is still open and fully shown.
    QTest::qWait(400);
    EXPECT_TRUE(page.isVisible());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_DOUBLE_EQ(page.windowOpacity(), 1.0);
    page.done(QDialog::Rejected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.isVisible(); }, 10000));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(page.result(), QDialog::Rejected);
}

TEST_F(SessionPage, TabOrderRunsThroughTheFormToTheFooter)
{
    form = new FakeForm(300);
    auto* first = new SessionField;
    auto* second = new SessionField;
    form->column->addWidget(first);
    form->column->addWidget(second);
    form->focus = {first, second};
    page.mount(form);
    page.delete_btn->hide();
    page.present();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    first->setFocus();
    for (QWidget* next : std::initializer_list<QWidget*>{second, page.cancel_btn, page.ok_btn}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
}

TEST_F(SessionPage, FooterButtonsTakeTheirNewWidthAtRefresh)
{
    open(100);
    page.ok_btn->set_label(QStringLiteral("Save changes"));
    page.refresh_chrome();
    EXPECT_EQ(page.ok_btn->width(),
              page.ok_btn->fontMetrics().horizontalAdvance(QStringLiteral("Save changes")) + 24);
    EXPECT_FALSE(page.ok_btn->isDefault());
    EXPECT_FALSE(page.ok_btn->autoDefault());
}

TEST_F(SessionPage, RowsFindThePageAndAPlainFormCountsAsEmpty)
{
    auto* plain = new QWidget;
    auto* row = new CheckRow(new SessionMark, plain);
    page.mount(plain);
    EXPECT_EQ(_page_of(row), &page);
    page.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_EQ(page.height(), 256);
    EXPECT_EQ(page.maximumHeight(), 256);
}

}  // namespace
}  // namespace nv
