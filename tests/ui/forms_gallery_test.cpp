// Screenshots of the form page controls in both themes and both languages,
// for people to look at (gallery/*.png).
#include "gallery.h"
#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/motion.h"
#include "ui/forms/session_choice.h"
#include "ui/forms/session_dialog.h"
#include "ui/forms/session_field.h"
#include "ui/forms/session_rows.h"
#include "ui/widget_support.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/fields.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace nv {
namespace {

// Draws the session form's controls, its column of rows and the whole session page, and saves each
// as a picture for one theme and language. The fixture inherits its set-up, translation and saving
// from the shared gallery fixture; fill_rows builds the rows that both the bare page and the
// mounted form show. Each test builds its widgets, shows the window, sets the focus and then
// saves, because a grab records the state of that moment. A test fails when a window does not
// show, a menu does not open or a picture is not written, not because of how something looks.
struct Fields;

class FormGallery : public test::GalleryTest {
protected:
    // The object name picks the application style sheet's rule for the window colour. A plain
    // QWidget does not paint a style sheet background unless WA_StyledBackground is set.
    static void surface(QWidget& widget)
    {
        widget.setObjectName(QStringLiteral("central"));
        widget.setAttribute(Qt::WA_StyledBackground, true);
    }

    // Fills the column with a session form's rows; returns two of its fields.
    Fields fill_rows(QVBoxLayout* column) const;
};

TEST_P(FormGallery, FramedControls)
{
    QWidget panel;
    panel.resize(360, 220);
    surface(panel);
    auto* layout = new QVBoxLayout(&panel);
    auto* colour = new SessionChoice(SessionChoice::Mode::Short, true);
    colour->set_framed(true);
    colour->addItem(t("theme_dark"), QStringLiteral("#3B82F6"));
    colour->addItem(t("theme_light"), QStringLiteral("#F97316"));
    // Each item's data is the colour itself, so the callback just hands it back as text.
    colour->set_swatch([](const QVariant& data) { return data.toString(); });
    layout->addWidget(colour);
    auto* port = new SessionChoice(SessionChoice::Mode::Wide);
    port->set_framed(true);
    // Kept in a variable because the same words end the item's text and are passed to
    // set_status_color, and the two must agree.
    const QString busy = t("port_busy");
    // The tag and the ampersand show in the picture whether the text is drawn literally. The data
    // is the bare device path, and that path, not the label, names the item in the status call
    // below.
    port->addItem(QStringLiteral("/dev/ttyUSB0 <b>USB & Serial</b> adapter with a long name  ") + busy,
                  QStringLiteral("/dev/ttyUSB0"));
    port->set_status_color(QStringLiteral("/dev/ttyUSB0"), hex(tokens().fail), busy);
    layout->addWidget(port);
    auto* interval = new SessionField(SessionField::Kind::Number);
    interval->set_framed(true);
    interval->setRange(1, 3600000);
    interval->setValue(1000);
    interval->setSuffix(t("ms_suffix"));
    layout->addWidget(new FieldShell(interval));
    auto* marks = new QHBoxLayout;
    // Runs through checked and enabled in the order off, on, on but disabled, off but disabled.
    // The first pair spells out its type so that the element type can be deduced for the other
    // three.
    for (const auto& [checked, enabled] :
         {std::pair{false, true}, {true, true}, {true, false}, {false, false}}) {
        auto* mark = new SessionMark;
        mark->setChecked(checked);
        mark->setEnabled(enabled);
        marks->addWidget(mark);
    }
    marks->addStretch(1);
    layout->addLayout(marks);
    layout->addStretch(1);
    // Focus takes effect only in an active window, so the panel must be shown and active before
    // the setFocus calls below.
    ASSERT_TRUE(test::show_active(panel));
    colour->setFocus();
    save(panel, "form-controls");

    port->setFocus();
    // Opens the menu as a user at the keyboard would. The menu is a window of its own, so it is
    // grabbed by itself and would not appear in a grab of the panel.
    QTest::keyClick(port, Qt::Key_Space);
    ASSERT_TRUE(port->menu_open());
    save(*port->menu(), "form-status-menu");
    // Closed before the next menu opens, because an open popup takes the input.
    port->menu()->close();
    QTest::keyClick(colour, Qt::Key_Space);
    ASSERT_TRUE(colour->menu_open());
    save(*colour->menu(), "form-swatch-menu");
    colour->menu()->close();
}

// A session form's column of rows, as the page's scrolling body holds it:
// headings with a note, short and wide rows with hints and errors, a side
// button, a locked row, check rows and an action row.
struct Fields {
    // Plain pointers into the filled column; the widget that carries the column owns the rows, so
    // these are good only while it lives.
    SessionField* name;
    SessionField* idle;
};

// Adds the rows from top to bottom, so the order of the addWidget calls is the order in the
// picture. Both callers pass a layout already set on a widget, which then becomes the parent of
// each row.
Fields FormGallery::fill_rows(QVBoxLayout* column) const
{
    auto* basic = new SessionHeading(t("group_basic"));
    column->addWidget(basic);
    auto* name = new SessionField;
    name->setPlaceholderText(t("session_name_placeholder"));
    // Markup in the name shows whether the field and its row treat it as plain text.
    name->setText(QStringLiteral("<b>Board</b> & <img src=x>"));
    auto* name_row = new ValueRow(name, true);
    name_row->set_name(t("field_name"));
    // The true marks the note as an error, as for the idle row below; the ANSI row leaves it out
    // and gets a hint.
    name_row->set_note(t("err_dup_name"), true);
    column->addWidget(name_row);
    auto* colour = new SessionChoice(SessionChoice::Mode::Short, true);
    colour->addItem(t("theme_dark"), QStringLiteral("#3B82F6"));
    colour->set_swatch([](const QVariant& data) { return data.toString(); });
    auto* colour_row = new ValueRow(colour);
    colour_row->set_name(t("field_color"));
    column->addWidget(colour_row);
    column->addWidget(new SessionGap);

    auto* electrical = new SessionHeading(t("group_electrical"));
    electrical->set_note(t("locked_hint"));
    column->addWidget(electrical);
    auto* port = new SessionChoice(SessionChoice::Mode::Wide);
    const QString busy = t("port_busy");
    port->addItem(QStringLiteral("/dev/ttyUSB0 USB & Serial adapter with a long description  ") + busy,
                  QStringLiteral("/dev/ttyUSB0"));
    port->set_status_color(QStringLiteral("/dev/ttyUSB0"), hex(tokens().fail), busy);
    auto* port_row = new ValueRow(port, true);
    port_row->set_name(t("field_port"));
    auto* refresh = new ChromeButton;
    refresh->set_icon_name(QStringLiteral("refresh-cw"));
    refresh->set_icon_mode(true);
    refresh->set_label(t("refresh_ports"));
    port_row->set_side(refresh);
    column->addWidget(port_row);
    auto* baud = new SessionChoice;
    baud->addItem(QStringLiteral("115200"), 115200);
    auto* baud_row = new ValueRow(baud);
    baud_row->set_name(t("field_baud"));
    // The row's lock and the choice's disabled state are two separate settings, and this row sets
    // both.
    baud_row->set_locked(true);
    baud->setEnabled(false);
    column->addWidget(baud_row);
    auto* idle = new SessionField(SessionField::Kind::Number);
    idle->setRange(0, 60000);
    // The value lies above the maximum of 60000 set one line earlier, to go with the error note on
    // this row. It is entered as text, not through setValue as the interval in FramedControls is.
    idle->setText(QStringLiteral("70000"));
    auto* idle_row = new ValueRow(idle);
    idle_row->set_name(t("field_idle_ms"));
    idle_row->set_note(t("err_bad_idle"), true);
    column->addWidget(idle_row);
    auto* ansi_mark = new SessionMark;
    ansi_mark->setChecked(true);
    auto* ansi = new CheckRow(ansi_mark);
    ansi->set_name(t("field_ansi"));
    ansi->set_note(t("field_ansi_note"));
    column->addWidget(ansi);
    column->addWidget(new SessionGap);

    column->addWidget(new SessionHeading(t("group_log")));
    auto* start = new ChromeButton(QStringLiteral("primary"));
    start->set_label(t("start_log"));
    auto* stop = new ChromeButton;
    stop->set_label(t("stop_log"));
    // Start is enabled and stop is not, so one row shows both button states.
    stop->setEnabled(false);
    column->addWidget(new ActionRow(start, stop));
    auto* folder = new SessionField;
    folder->setPlaceholderText(t("log_dir_placeholder"));
    auto* folder_row = new ValueRow(folder, true);
    folder_row->set_name(t("field_log_dir"));
    auto* browse = new ChromeButton;
    browse->set_label(t("browse"));
    folder_row->set_side(browse);
    column->addWidget(folder_row);
    auto* auto_row = new CheckRow(new SessionMark);
    auto_row->set_name(t("field_log_auto"));
    column->addWidget(auto_row);

    // SessionRows uses these two to move the focus; SessionPage ignores them.
    return {name, idle};
}

TEST_P(FormGallery, SessionRows)
{
    QWidget page;
    page.setFixedWidth(560);
    surface(page);
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const Fields fields = fill_rows(column);
    ASSERT_TRUE(test::show_active(page));
    // The same page is saved twice with the focus on a different field; both fields carry an error
    // note, so the pictures show focus and error together.
    fields.idle->setFocus();
    save(page, "form-rows");
    fields.name->setFocus();
    save(page, "form-rows-name-focus");
}

// The rows above as a mounted form.
class GalleryForm : public QWidget, public MountedForm {
public:
    GalleryForm()
    {
        setObjectName(QStringLiteral("sessionBody"));
        column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
    }
    // Adds up the heights of the rows that are not hidden, counting each as at least 1, and
    // returns the layout's size hint if that is larger. Rows of 40, 0 and 30 give 40 + 1 + 30 =
    // 71; with a size hint of 90 the result is 90. Layout items without a widget add nothing to
    // the sum, and an empty column falls back to the hint.
    int content_height() const override
    {
        int total = 0;
        for (int i = 0; i < column->count(); ++i)
            if (QWidget* widget = column->itemAt(i)->widget(); widget && !widget->isHidden())
                total += std::max(1, widget->height());
        return std::max(total, column->sizeHint().height());
    }
    QVBoxLayout* column;
};

TEST_P(FormGallery, SessionPage)
{
    SessionDialog page;
    auto* form = new GalleryForm;
    // The rows go in before the form is mounted, so the page receives it with its content in
    // place.
    fill_rows(form->column);
    page.mount(form);
    page.set_title(t("edit_session"));
    page.delete_btn->set_label(t("delete_session"));
    page.cancel_btn->set_label(t("cancel"));
    page.ok_btn->set_label(t("save_changes"));
    page.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    page.ok_btn->setFocus();
    save(page, "form-session-page");
    page.hide();
}

// Three tests in four looks make twelve runs, with names such as
// Shots/FormGallery.SessionRows/dark_zh.
NV_GALLERY_LOOKS(Shots, FormGallery);

}  // namespace
}  // namespace nv
