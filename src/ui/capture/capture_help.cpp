/*
 * Builds the capture guide: a dialog with a header to drag it by, a scrolling page of titled
 * sections and a single visible button. The constructor sizes the window through help_size(),
 * moves the base dialog's title into a _HelpHeader and asks the Say function for the texts named
 * in SECTIONS. Left presses on or beside the header end in start_drag(). polish() runs at the end
 * of construction and on each show.
 */
#include "ui/capture/capture_help.h"

#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/fields.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace nv {

using namespace Qt::StringLiterals;

// Text keys for title and body; the sections appear on the page in this order.
const std::array<std::pair<const char*, const char*>, 8> SECTIONS{{
    {"capture_help_workflow_title", "capture_help_workflow_body"},
    {"capture_help_events_title", "capture_help_events_body"},
    {"capture_help_sources_title", "capture_help_sources_body"},
    {"capture_help_display_title", "capture_help_display_body"},
    {"capture_help_search_title", "capture_help_search_body"},
    {"capture_help_timestamps_title", "capture_help_timestamps_body"},
    {"capture_help_export_title", "capture_help_export_body"},
    {"capture_help_integrity_title", "capture_help_integrity_body"},
}};

namespace {

constexpr QSize PREFERRED_SIZE(700, 720);
constexpr int MIN_WIDTH = 480;
constexpr int SCREEN_MARGIN = 40;

// Returned without a parent, as are the labels below; the layout they are added to gives them one,
// and with it an owner.
QFrame* rule(const Tokens& colors)
{
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(u"background: %1; border: none;"_s.arg(colors.line.name()));
    return line;
}

QLabel* section_title(const QString& text, const Tokens& colors)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // A style sheet outranks setFont() in Qt, so the size and weight are repeated in the sheet and
    // must be changed in both places.
    label->setFont(chrome_font(16, QFont::DemiBold));
    label->setStyleSheet(u"color: %1; background: transparent; font-size: 16px; font-weight: 600;"_s.arg(
        colors.primary_hover.name()));
    return label;
}

// One paragraph: rich text only for the line height, the line itself escaped.
QLabel* paragraph(const QString& line, const Tokens& colors)
{
    auto* label = new QLabel(
        u"<p style=\"line-height: 145%; margin: 0;\">%1</p>"_s.arg(line.toHtmlEscaped()));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    label->setFont(chrome_font(14));
    label->setStyleSheet(u"color: %1; background: transparent; font-size: 14px;"_s.arg(colors.fg.name()));
    return label;
}

}  // namespace

QSize help_size(QSize available)
{
    // The width never drops below 480, even if that overruns the margin; the height has no such
    // floor. An area of 1920 by 1040 gives 700 by 720, and one of 500 by 700 gives 480 by 660.
    return {std::max(MIN_WIDTH, std::min(PREFERRED_SIZE.width(), available.width() - SCREEN_MARGIN)),
            std::min(PREFERRED_SIZE.height(), available.height() - SCREEN_MARGIN)};
}

// ---- _HelpHeader ---------------------------------------------------------------------

_HelpHeader::_HelpHeader(QWidget* parent) : WindowDrag<QWidget>(parent) {}

void _HelpHeader::start_drag(QPoint global)
{
    // Stores the pointer and window positions at the press, both in screen coordinates. The grab
    // then sends later mouse events to this header, even when the press landed on the dialog, and
    // lasts until releaseMouse().
    _drag_at = global;
    _drag_pos = window()->pos();
    grabMouse();
}

void _HelpHeader::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    start_drag(event->globalPosition().toPoint());
    // Accepting keeps the press from going on to the dialog, whose own handler would start the
    // drag a second time.
    event->accept();
}

// ---- CaptureHelpDialog ---------------------------------------------------------------

CaptureHelpDialog::CaptureHelpDialog(QWidget* parent, Say say) : AppDialog(parent), _say(std::move(say))
{
    const Tokens& colors = tokens();
    setMinimumWidth(MIN_WIDTH);
    const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    // With no screen at all, the preferred size stands in for the area, and the margin makes it
    // 660 by 680.
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(), PREFERRED_SIZE);
    resize(help_size(area.size()));

    title_label()->setText(_say(u"capture_raw_capture_and_review_guide"_s));
    cancel_btn()->hide();
    ok_btn()->set_label(_say(u"capture_close"_s));

    header = new _HelpHeader(this);
    auto* header_layout = new QVBoxLayout(header);
    header_layout->setContentsMargins(0, 0, 0, 0);
    header_layout->setSpacing(8);
    // The cast is unchecked and relies on the base dialog's outer layout being a QVBoxLayout.
    auto* outer = static_cast<QVBoxLayout*>(layout());
    outer->removeWidget(title_label());
    header_layout->addWidget(title_label());
    subtitle = new QLabel(_say(u"capture_help_subtitle"_s));
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setWordWrap(true);
    subtitle->setFont(chrome_font(12));
    subtitle->setStyleSheet(u"color: %1; font-size: 12px;"_s.arg(colors.muted.name()));
    header_layout->addWidget(subtitle);
    // Presses on the two labels pass through to the header, so the text can be dragged as well and
    // shows the header's tooltip.
    title_label()->setAttribute(Qt::WA_TransparentForMouseEvents);
    subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    header->setToolTip(_say(u"capture_help_drag_hint"_s));
    outer->insertWidget(0, header);

    content = new QWidget;
    content->setObjectName(u"captureHelpContent"_s);
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(8, 12, 24, 16);
    sections->setSpacing(28);
    for (const auto& [title_key, body_key] : SECTIONS) {
        auto* section = new QVBoxLayout;
        section->setSpacing(10);
        section->addWidget(section_title(_say(QString::fromLatin1(title_key)), colors));
        // split() keeps empty parts, so a blank line in the text becomes an empty paragraph.
        for (const QString& line : _say(QString::fromLatin1(body_key)).split(u'\n'))
            section->addWidget(paragraph(line, colors));
        sections->addLayout(section);
    }
    sections->addStretch(1);

    scroll = new OverlayScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of the content here.
    scroll->setWidget(content);
    const QString surface = colors.raised.name();
    // The second selector works through the object name given to the content above, so the two
    // must change together.
    scroll->setStyleSheet(
        u"QScrollArea, #captureHelpContent { background: %1; border: none; }"_s.arg(surface));
    scroll->viewport()->setAutoFillBackground(true);
    QPalette palette = scroll->viewport()->palette();
    palette.setColor(QPalette::Window, colors.raised);
    scroll->viewport()->setPalette(palette);

    body()->setSpacing(0);
    body()->addWidget(rule(colors));
    body()->addWidget(scroll, 1);
    body()->addWidget(rule(colors));
    // Gives the spare height to the body, so enlarging the window lengthens the page and not the
    // header.
    outer->setStretchFactor(body_host(), 1);
    polish();
}

void CaptureHelpDialog::polish()
{
    // The base runs first, so that the title's font and colour set below have the last word.
    AppDialog::polish();
    title_label()->setFont(chrome_font(18, QFont::DemiBold));
    title_label()->setStyleSheet(
        u"color: %1; background: transparent; font-size: 18px; font-weight: 600;"_s.arg(tokens().fg.name()));
}

void CaptureHelpDialog::showEvent(QShowEvent* event)
{
    AppDialog::showEvent(event);
    // Reads the tokens again, so the title takes on a theme chosen since the last show.
    polish();
}

void CaptureHelpDialog::mousePressEvent(QMouseEvent* event)
{
    // Measured in the dialog's coordinates, so the margins above and beside the header count as
    // well as the header itself.
    const bool above_body = event->position().y() <= header->y() + header->height();
    if (event->button() == Qt::LeftButton && above_body) {
        header->start_drag(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    AppDialog::mousePressEvent(event);
}

}  // namespace nv
