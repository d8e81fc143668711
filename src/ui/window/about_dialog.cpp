/*
 * Builds and paints a frameless, modal dialog with two pages, product details and release notes,
 * switched by tabs in a left rail. The constructor creates empty widgets and stores them in maps
 * keyed by text key. retranslate then walks those maps to fill in translated captions and fixed
 * product facts, so a widget that is not registered there stays blank. Colours come from the
 * current theme tokens, read at paint time by the hand-painted widgets and written into a style
 * sheet by polish for the others. Height is settled last: fit_details_height needs the final
 * texts, font and width, so it runs on show and again when the language changes while the dialog
 * is visible.
 */
#include "ui/window/about_dialog.h"

#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/icons.h"
#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"
#include "ui/frame/window_frame.h"
#include "ui/widgets/buttons.h"
#include "version.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace nv {

using namespace Qt::StringLiterals;

// The brand lockup opens this address and repeats it in its tooltip. The website link uses the
// separate "website" fact instead.
const QString PRODUCT_SITE_URL = u"https://norvane.dev"_s;

namespace {

// Used as both the top and bottom margin of the pages, and added once more as the bottom margin
// when fit_details_height works out the height.
constexpr int CONTENT_TOP = 20;
// The underline of a link starts at row 30, so its 2 px focus form fills rows 30 and 31, the last
// ones of this height.
constexpr int LINK_H = 32;
// A 16 px icon plus a gap of 8 px.
constexpr int LINK_TEXT_X = 24;
// A WrapLabel whose whole text equals this string is painted as a bar instead of a glyph.
const QString EM_DASH = u"—"_s;

// The wordmark's two halves in its source image, in source pixels; the
// title bar cuts the same ones.
constexpr QRect WORDMARK_FIRST(98, 217, 982, 303);
// Starts where the first half ends, 98 + 982 = 1080, so the two cuts neither overlap nor drop a
// column.
constexpr QRect WORDMARK_SECOND(1080, 217, 1011, 303);

// The fact a detail key shows: "about_name" shows "name".
QString fact_of(const QString& key) { return product_fact(key.mid(QLatin1StringView("about_").size())); }

// In the default rounding mode ties go to the even number, so 40.5 gives 40, where std::round
// would give 41.
int rounded(double value) { return static_cast<int>(std::nearbyint(value)); }

void open_address(const QString& url)
{
    QDesktopServices::openUrl(QUrl(url));  // nothing to report when no handler takes it
}

// Underline of a link-like control: 2 px with the focus, 1 px under the pointer.
void paint_underline(QPainter& painter, const QWidget& widget, bool hovered, int y, int x0, int x1)
{
    if (!widget.hasFocus() && !hovered)
        return;
    // Focus wins over hover when both apply. x1 is the last column painted, hence the + 1 below:
    // 50 to 233 gives 184 px.
    const int width = widget.hasFocus() ? 2 : 1;
    painter.fillRect(QRect(x0, y, x1 - x0 + 1, width), tokens().focus);
}

// Plain text format keeps QLabel from guessing that a string with angle brackets is rich text.
QLabel* plain_label(const QString& object_name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(object_name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// Facts do not depend on the language. An unknown key gives an empty string, which callers get
// without any warning.
QString product_fact(const QString& key)
{
    static const QHash<QString, QString> facts{
        {u"name"_s, u"Norvane"_s},
        {u"version"_s, u"v"_s + QString(program_version)},
        {u"dependencies"_s, u"Qt 6, SQLite 3, ICU, nlohmann-json"_s},
        {u"author"_s, u"The Norvane authors"_s},
        {u"github"_s, u"https://github.com/norvane/norvane"_s},
        {u"website"_s, u"https://norvane.dev/authors"_s},
        {u"license"_s, u"MIT"_s},
    };
    return facts.value(key);
}

// Takes the default size where no screen is known; otherwise each side is shrunk to leave
// SCREEN_GAP free. The floor of 1 keeps the size valid on a screen area smaller than the gap.
QSize about_size(const std::optional<QRect>& available)
{
    if (!available)
        return {DIALOG_W, DIALOG_H};
    return {std::max(1, std::min(DIALOG_W, available->width() - SCREEN_GAP)),
            std::max(1, std::min(DIALOG_H, available->height() - SCREEN_GAP))};
}

// The screen limit is applied last and so beats the required height: content taller than the
// screen does not make the dialog outgrow it. Content shorter than DIALOG_H still gets DIALOG_H.
int fitted_height(int available_height, int required)
{
    return std::min(available_height - SCREEN_GAP, std::max(DIALOG_H, required));
}

// A text of 80 px asks for 124 before the limits apply. At the upper limit a longer text no longer
// fits, which rail_text_fits reports.
int rail_width(int widest_text)
{
    // 12 + 12 text insets, 8 + 8 rail margins and 4 to spare.
    return std::clamp(widest_text + 44, ABOUT_RAIL_MIN, ABOUT_RAIL_MAX);
}

// Scales the wordmark to the width left of x = 50, where the portrait and its gap end. Full size
// is height 24 with widths 78 and 81 and a gap of 6: the second half starts at 50 + 78 + 6 = 134
// and ends at 215, which is 50 + 165. A width of 133 gives 83 * 24 / 165 = 12, so the parts are 39
// and 40 wide and the second starts at 92.
WordmarkLayout wordmark_layout(int width)
{
    WordmarkLayout layout;
    const int height = std::max(0, std::min(24, (width - 50) * 24 / 165));
    // Below 8 px, meaning a width under 105, the layout is returned with its defaults, and the
    // painter skips the wordmark when the height is 0.
    if (height < 8)
        return layout;
    layout.height = height;
    layout.first_width = rounded(78.0 * height / 24);
    layout.second_width = rounded(81.0 * height / 24);
    layout.first_x = 50;
    layout.second_x = 50 + layout.first_width + rounded(6.0 * height / 24);
    layout.y = (BrandLockup::HEIGHT - height) / 2;
    return layout;
}

// ---- WrapLabel -------------------------------------------------------------------

WrapLabel::WrapLabel(int pixel_size, QFont::Weight weight, QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The height is fixed because fit_height sets it from the wrapped text; the layout only
    // decides the width.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(chrome_font(pixel_size, weight));
}

// Use this rather than setText when the text changes: setText alone would keep the height of the
// old text until the next resize.
void WrapLabel::set_text(const QString& text)
{
    setText(text);
    fit_height();
}

// Sets the label's height to that of its text wrapped at the current width, and to no less than
// one body line. It depends on the width alone, so the resize caused by setFixedHeight measures
// the same value again and the calls settle.
void WrapLabel::fit_height()
{
    const int line = AboutDialog::body_line_box();
    // A label this narrow has not been laid out yet, and wrapping at that width would give a huge
    // height. Only a one-line minimum is kept until resizeEvent brings the real width.
    if (width() < 40) {
        setMinimumHeight(std::max(minimumHeight(), line));
        return;
    }
    // The 4000 px is only room to wrap in; the result is the height of the text itself.
    const int measured =
        fontMetrics().boundingRect(QRect(0, 0, width(), 4000), Qt::TextWordWrap, text()).height();
    // Up to 2 px over the line box still counts as one line. With a line box of 19, a measured 21
    // gives 19, while 38 stays 38.
    setFixedHeight(measured <= line + 2 ? line : std::max(line, measured));
}

void WrapLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit_height();
}

void WrapLabel::paintEvent(QPaintEvent* event)
{
    if (text() != EM_DASH) {
        QLabel::paintEvent(event);
        return;
    }
    // The dash glyph of many fonts is a hairline; a bar reads as "none".
    const QFontMetrics metrics = fontMetrics();
    const int width = std::max(1, metrics.horizontalAdvance(EM_DASH));
    // The tight rectangle is relative to the baseline, so its top is negative for a glyph above
    // it. With an ascent of 13 and a top of -5 the bar starts 8 px below the top of the text.
    const int top = metrics.ascent() + metrics.tightBoundingRect(EM_DASH).top();
    QPainter painter(this);
    painter.fillRect(QRect(contentsRect().left(), contentsRect().top() + top, width, 2), tokens().fg);
}

// ---- DescriptionLabel --------------------------------------------------------------

DescriptionLabel::DescriptionLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);  // the page lays it out at its wrapped height
    setSizePolicy(policy);
    setWordWrap(true);
    setFont(chrome_font(14));
}

// Turns plain text into HTML paragraphs, because the 145% line height needs rich text. The
// unformatted text is kept beside it so that visible_text can return it without markup.
void DescriptionLabel::set_plain(const QString& text)
{
    plain_text_ = text;
    QStringList parts;
    for (const QString& part : text.split(u"\n\n"_s)) {
        // Extra blank lines produce empty pieces, which are dropped: "a", four line breaks and "b"
        // still make two paragraphs. Escaping comes after trimming and makes angle brackets and
        // ampersands show as typed.
        if (const QString trimmed = part.trimmed(); !trimmed.isEmpty())
            parts << trimmed.toHtmlEscaped();
    }
    QString html;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // The last paragraph gets no bottom margin, so heightForWidth carries no trailing gap into
        // the dialog height. The paragraph text is inserted last; a percent sign with a digit in
        // it is then not taken for a placeholder.
        html += u"<p style=\"line-height: 145%; margin-top: 0px; margin-bottom: %1px;\">%2</p>"_s
                    .arg(i + 1 == parts.size() ? 0 : 10)
                    .arg(parts[i]);
    }
    setText(html);
}

// ---- BrandLockup -------------------------------------------------------------------

BrandLockup::BrandLockup(QWidget* parent) : QAbstractButton(parent), url_(PRODUCT_SITE_URL)
{
    setFixedSize(WIDTH, HEIGHT);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { open_address(url_); });
}

// Returns the portrait scaled for one device pixel ratio, made on first use and cached. A missing
// image is cached as a null pixmap too, so the file is not read again on each repaint.
const QPixmap& BrandLockup::portrait(qreal dpr)
{
    auto found = portraits_.find(dpr);
    if (found != portraits_.end())
        return *found;
    QPixmap scaled;
    const QImage source(icon_dir() + u"/norvane-portrait-v1.png"_s);
    if (!source.isNull()) {
        // Scaled in device pixels and then tagged with the ratio, so it is drawn 42 logical px
        // wide: at 1.5 the pixmap is 63 px.
        const int side = rounded(42 * dpr);
        scaled = QPixmap::fromImage(
            source.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        scaled.setDevicePixelRatio(dpr);
    }
    return *portraits_.insert(dpr, scaled);
}

// Gives both halves of the wordmark at the layout's size, cached like the portrait. If the theme's
// image cannot be loaded, both pixmaps are null, so testing the first is enough for the caller.
const std::array<QPixmap, 2>& BrandLockup::wordmark_parts(const WordmarkLayout& layout, qreal dpr)
{
    const QString theme = active_theme();
    // The widths need no place in the key because wordmark_layout derives them from the height.
    // The theme must be in it, since each theme has its own image.
    const QString key = theme + u'/' + QString::number(dpr) + u'/' + QString::number(layout.height);
    auto found = parts_.find(key);
    if (found != parts_.end())
        return *found;
    std::array<QPixmap, 2> parts;
    const QImage source(icon_dir() + u"/norvane-wordmark-"_s + theme + u".png"_s);
    if (!source.isNull()) {
        // Cutting before scaling keeps pixels of one half from blending into the edge of the
        // other. At ratio 1.5 and full size the first half becomes 117 by 36 device pixels.
        const auto cut = [&](const QRect& from, int width) {
            QPixmap part = QPixmap::fromImage(
                source.copy(from).scaled(rounded(width * dpr), rounded(layout.height * dpr),
                                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            part.setDevicePixelRatio(dpr);
            return part;
        };
        parts = {cut(WORDMARK_FIRST, layout.first_width), cut(WORDMARK_SECOND, layout.second_width)};
    }
    return *parts_.insert(key, parts);
}

void BrandLockup::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void BrandLockup::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Draws portrait, wordmark, arrow and underline at fixed positions. A width too small for the
// wordmark also leaves out the arrow and the underline.
void BrandLockup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal dpr = devicePixelRatioF();
    if (const QPixmap& face = portrait(dpr); !face.isNull())
        painter.drawPixmap(0, 1, face);

    const WordmarkLayout layout = wordmark_layout(width());
    if (layout.height == 0)
        return;
    const std::array<QPixmap, 2>& parts = wordmark_parts(layout, dpr);
    if (!parts[0].isNull()) {
        painter.drawPixmap(layout.first_x, layout.y, parts[0]);
        painter.drawPixmap(layout.second_x, layout.y, parts[1]);
    }
    // The arrow's tip is at x = 232, so it is drawn only where the widget has room for it and its
    // round line ends.
    if (width() >= 236) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(tokens().primary_hover, 1.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(224, 23), QPointF(232, 15));
        painter.drawLine(QPointF(226, 15), QPointF(232, 15));
        painter.drawLine(QPointF(232, 15), QPointF(232, 21));
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    paint_underline(painter, *this, hovered_, 41, 50, 233);
}

// ---- ExternalLink ------------------------------------------------------------------

ExternalLink::ExternalLink(const QString& icon_name, const QString& url, QWidget* parent)
    : QAbstractButton(parent), icon_name_(icon_name)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(chrome_font(14, QFont::DemiBold));
    set_url(url);
    // The address is read at click time, so a later set_url needs no new connection. The links are
    // created with an empty address that retranslate fills in.
    connect(this, &QAbstractButton::clicked, this, [this] { open_address(url_); });
}

void ExternalLink::set_url(const QString& url)
{
    url_ = url;
    setToolTip(url);
}

// Worked out anew at each paint from the current tokens, so a theme change needs only a repaint.
QColor ExternalLink::color()
{
    return QColor(display_name_color(hex(tokens().primary_hover), tokens().canvas));
}

// Covers the 24 px before the text and 8 px after it. The text is measured in the same semibold
// font that paintEvent uses; a lighter one would come out too narrow.
QSize ExternalLink::sizeHint() const
{
    return {32 + QFontMetrics(chrome_font(14, QFont::DemiBold)).horizontalAdvance(text()), LINK_H};
}

void ExternalLink::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ExternalLink::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ExternalLink::paintEvent(QPaintEvent*)
{
    const QColor ink = color();
    QPainter painter(this);
    paint_underline(painter, *this, hovered_, 30, 0, width() - 1);
    const QPixmap icon = tinted_pixmap(icon_name_, ink, 16, devicePixelRatioF());
    if (!icon.isNull())
        painter.drawPixmap(0, (height() - 16) / 2, icon);
    painter.setFont(chrome_font(14, QFont::DemiBold));
    painter.setPen(ink);
    painter.drawText(QRect(LINK_TEXT_X, 0, width() - LINK_TEXT_X, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

// ---- BulletLine --------------------------------------------------------------------

BulletLine::BulletLine(QWidget* parent)
    : QWidget(parent), mark_(plain_label(u"noteMark"_s, this)), body_(new WrapLabel(14, QFont::Normal, this))
{
    body_->setObjectName(u"noteBody"_s);
    mark_->setText(u"·"_s);
    mark_->setFont(chrome_font(14));
    mark_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The width includes a trailing space that the mark's text does not have; this is the gap
    // before the body. As the body is its own column, wrapped lines align with the first one and
    // not under the mark.
    mark_->setFixedSize(QFontMetrics(chrome_font(14)).horizontalAdvance(u"· "_s),
                        AboutDialog::body_line_box());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(mark_, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(body_, 1, Qt::AlignTop);
}

// ---- AboutTab ----------------------------------------------------------------------

AboutTab::AboutTab(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFixedHeight(32);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(chrome_font(14));
}

// Measured in semibold even while unchecked, because the checked tab is drawn that way and must
// not need more room. The 24 px are the 12 px text insets on both sides.
QSize AboutTab::sizeHint() const
{
    return {QFontMetrics(chrome_font(14, QFont::DemiBold)).horizontalAdvance(text()) + 24, 32};
}

void AboutTab::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void AboutTab::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void AboutTab::paintEvent(QPaintEvent*)
{
    const Tokens& t = tokens();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset puts a 1 px pen on pixel centres, so the focus ring is sharp and not
    // cut off at the edge.
    const QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor ink = t.muted;
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(t.primary);
        painter.drawRoundedRect(face, 6, 6);
        ink = t.on_primary;
    } else if (hovered_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(t.hover);
        painter.drawRoundedRect(face, 6, 6);
        ink = t.fg;
    }
    // Only an unchecked tab draws the focus ring; the checked one is already marked by its fill.
    if (!isChecked() && hasFocus()) {
        painter.setPen(QPen(t.focus, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(face, 6, 6);
    }
    painter.setFont(chrome_font(14, isChecked() ? QFont::DemiBold : QFont::Normal));
    painter.setPen(ink);
    painter.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- AboutHeader -------------------------------------------------------------------

AboutHeader::AboutHeader(QWidget* parent)
    : WindowDrag<QWidget>(parent), close_btn_(new ChromeButton(u"normal"_s, this))
{
    setFixedHeight(HEADER_H);
    setFocusPolicy(Qt::NoFocus);
    // A push button inside a dialog is auto-default unless told otherwise, and Enter could then
    // trigger the close button.
    close_btn_->setAutoDefault(false);
    close_btn_->setDefault(false);
    close_btn_->set_icon_name(u"x"_s);
    close_btn_->set_icon_mode(true);
    // The header draws no ring around it, so the button shows no focus.
    close_btn_->set_external_ring(true);
}

void AboutHeader::set_title(const QString& title)
{
    title_ = title;
    update();
}

// The header has no layout, so the close button is placed by hand: 8 px from the right edge and
// centred vertically.
void AboutHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    close_btn_->setGeometry(width() - 8 - CLOSE, (height() - CLOSE) / 2, CLOSE, CLOSE);
}

void AboutHeader::paintEvent(QPaintEvent*)
{
    const Tokens& t = tokens();
    QPainter painter(this);
    painter.fillRect(rect(), t.canvas);
    const QFont font = chrome_font(15, QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(t.fg);
    // The title starts at 12 and stops 8 px before the button. With the button at x = 500 the room
    // is 480 and the text ends by 492; longer titles are elided.
    const int room = std::max(0, close_btn_->x() - 20);
    const QString shown = QFontMetrics(font).elidedText(title_, Qt::ElideRight, room);
    painter.drawText(QRect(12, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    painter.fillRect(QRect(0, height() - 1, width(), 1), t.line);
}

// ---- EdgeOverlay -------------------------------------------------------------------

EdgeOverlay::EdgeOverlay(QWidget* parent) : QWidget(parent)
{
    // The overlay covers the whole dialog, so without this it would take every click meant for the
    // widgets below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Keeps the background unfilled, so that only the outline is added over the content.
    setAttribute(Qt::WA_NoSystemBackground);
}

void EdgeOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tokens().line, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), DialogClip::RADIUS,
                            DialogClip::RADIUS);
}

// ---- AboutDialog -------------------------------------------------------------------

AboutDialog::AboutDialog(QWidget* parent)
    : FadingDialog(parent),
      header_(new AboutHeader(this)),
      rail_(new QWidget(this)),
      stack_(new QStackedWidget(this)),
      about_tab_(new AboutTab(rail_)),
      notes_tab_(new AboutTab(rail_)),
      tabs_(new QButtonGroup(this)),
      edge_(new EdgeOverlay(this))
{
    setObjectName(u"aboutDialog"_s);
    setModal(true);
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_StyledBackground);
    setFont(chrome_font(14));

    rail_->setObjectName(u"aboutRail"_s);
    rail_->setAttribute(Qt::WA_StyledBackground);
    about_tab_->setObjectName(u"aboutTab"_s);
    notes_tab_->setObjectName(u"notesTab"_s);
    tabs_->setExclusive(true);
    tabs_->addButton(about_tab_);
    tabs_->addButton(notes_tab_);
    auto* rail_layout = new QVBoxLayout(rail_);
    rail_layout->setContentsMargins(8, 12, 8, 12);
    rail_layout->setSpacing(4);
    rail_layout->addWidget(about_tab_);
    rail_layout->addWidget(notes_tab_);
    rail_layout->addStretch(1);

    stack_->setObjectName(u"aboutStack"_s);
    // The stack takes ownership of both pages, which are created without a parent.
    stack_->addWidget(build_about_page());
    stack_->addWidget(build_notes_page());

    auto* body = new QWidget(this);
    body->setObjectName(u"aboutBody"_s);
    body->setAttribute(Qt::WA_StyledBackground);
    auto* rule = new QFrame(body);
    rule->setObjectName(u"aboutRule"_s);
    rule->setFixedWidth(1);
    auto* body_layout = new QHBoxLayout(body);
    body_layout->setContentsMargins(0, 0, 0, 0);
    body_layout->setSpacing(0);
    // Adding the rail and the stack to this layout moves them from the dialog into the body
    // widget, which is why positions inside them are mapped with mapTo.
    body_layout->addWidget(rail_);
    body_layout->addWidget(rule);
    body_layout->addWidget(stack_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header_);
    layout->addWidget(body, 1);

    // The parent's screen is used when there is one, so the first size suits the display on which
    // the dialog is likely to open.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    setFixedSize(about_size(screen ? std::optional(screen->availableGeometry()) : std::nullopt));

    connect(about_tab_, &AboutTab::clicked, this, [this] { select(u"about"_s); });
    connect(notes_tab_, &AboutTab::clicked, this, [this] { select(u"notes"_s); });
    connect(header_->close_btn(), &ChromeButton::clicked, this, &AboutDialog::reject);

    // Must follow the building of both pages, as it writes into their labels, links and note
    // lines.
    retranslate(caption_lang(parent));
    polish();
}

// Puts a translated caption above a value widget. The caption is stored under the key, and
// retranslate later looks up its text by that same key. about_page_ must already exist, since it
// is the first parent of the block.
QWidget* AboutDialog::detail_block(const char* key, QWidget* value)
{
    auto* block = new QWidget(about_page_);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    QLabel* caption = plain_label(u"aboutCaption"_s, about_page_);
    caption->setFont(chrome_font(12));
    captions_.insert(QString::fromLatin1(key), caption);
    layout->addWidget(caption);
    layout->addWidget(value);
    return block;
}

QWidget* AboutDialog::build_about_page()
{
    about_page_ = new QWidget;
    about_page_->setObjectName(u"aboutPage"_s);
    about_page_->setAttribute(Qt::WA_StyledBackground);

    // Value styles: (key, pixel size, weight, object name for its colour).
    struct ValueStyle {
        const char* key;
        int size;
        QFont::Weight weight;
        const char* object_name;
    };
    // Each key serves twice: as the translation key of the caption and, without its "about_"
    // prefix, as the name of the product fact. A new row also needs a place in the grid below.
    static constexpr ValueStyle values[] = {
        {"about_name", 20, QFont::DemiBold, "aboutValue"},
        {"about_version", 16, QFont::DemiBold, "aboutVersion"},
        {"about_dependencies", 14, QFont::Normal, "aboutValue"},
        {"about_author", 14, QFont::Normal, "aboutValue"},
        {"about_license", 14, QFont::Normal, "aboutValue"},
    };
    QHash<QString, QWidget*> blocks;
    for (const ValueStyle& style : values) {
        auto* value = new WrapLabel(style.size, style.weight, about_page_);
        value->setObjectName(QString::fromLatin1(style.object_name));
        values_.insert(QString::fromLatin1(style.key), value);
        blocks.insert(QString::fromLatin1(style.key), detail_block(style.key, value));
    }
    static constexpr std::pair<const char*, const char*> link_icons[] = {{"about_github", "github"},
                                                                         {"about_website", "globe"}};
    for (const auto& [key, icon] : link_icons) {
        auto* link = new ExternalLink(QString::fromLatin1(icon), {}, about_page_);
        links_.insert(QString::fromLatin1(key), link);
    }
    brand_lockup_ = new BrandLockup(about_page_);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(22);
    grid->setVerticalSpacing(16);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    const Qt::Alignment top = Qt::AlignTop;
    // The keys must match the table exactly: operator[] answers an unknown key with a null widget
    // instead of failing.
    grid->addWidget(blocks[u"about_name"_s], 0, 0, top);
    grid->addWidget(blocks[u"about_version"_s], 0, 1, top);
    grid->addWidget(blocks[u"about_dependencies"_s], 1, 0, top);
    grid->addWidget(blocks[u"about_author"_s], 1, 1, top);
    grid->addWidget(links_[u"about_github"_s], 2, 0, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(links_[u"about_website"_s], 2, 1, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(blocks[u"about_license"_s], 3, 0);
    grid->addWidget(brand_lockup_, 3, 1, Qt::AlignLeft | Qt::AlignVCenter);

    auto* separator = new QFrame(about_page_);
    separator->setObjectName(u"aboutSeparator"_s);
    separator->setFixedHeight(1);

    description_ = new DescriptionLabel(about_page_);
    description_->setObjectName(u"aboutValue"_s);
    // The description gets a caption but is not in values_, because its text is translated;
    // retranslate sets it separately.
    QWidget* description_block = detail_block("about_description", description_);

    auto* layout = new QVBoxLayout(about_page_);
    layout->setContentsMargins(CONTENT_PAD, CONTENT_TOP, CONTENT_PAD, CONTENT_TOP);
    layout->setSpacing(18);
    layout->addLayout(grid);
    layout->addWidget(separator);
    layout->addWidget(description_block);
    layout->addStretch(1);
    return about_page_;
}

QWidget* AboutDialog::build_notes_page()
{
    notes_page_ = new QWidget;
    notes_page_->setObjectName(u"notesPage"_s);
    notes_page_->setAttribute(Qt::WA_StyledBackground);
    notes_title_ = plain_label(u"notesTitle"_s, notes_page_);
    notes_title_->setFont(chrome_font(18, QFont::DemiBold));
    notes_title_->setWordWrap(true);

    auto* layout = new QVBoxLayout(notes_page_);
    layout->setContentsMargins(CONTENT_PAD, CONTENT_TOP, CONTENT_PAD, CONTENT_TOP);
    layout->setSpacing(14);
    layout->addWidget(notes_title_);
    // One line per note key, in the same order, since retranslate pairs lines and keys by index.
    for (std::size_t i = 0; i < NOTE_KEYS.size(); ++i) {
        auto* line = new BulletLine(notes_page_);
        note_lines_ << line;
        layout->addWidget(line);
    }
    layout->addStretch(1);
    return notes_page_;
}

// Height of one line in the 14 px body font. The bullet mark and WrapLabel share it, so the mark
// and a one-line note are equally tall.
int AboutDialog::body_line_box()
{
    const QFontMetrics metrics(chrome_font(14));
    return std::max(metrics.lineSpacing(), metrics.height());
}

// Refills all texts for a language and then redoes what depends on them. The tab labels must be
// set before fit_rail measures them.
void AboutDialog::retranslate(const QString& lang)
{
    // Any language other than "en" falls back to "zh".
    lang_ = lang == "en"_L1 ? u"en"_s : u"zh"_s;
    const auto text = [this](const char* key, const TextArgs& args = {}) {
        return nv::tr(lang_, QString::fromLatin1(key), args);
    };
    header_->set_title(text("about"));
    setWindowTitle(text("about"));
    header_->close_btn()->set_label(text("close"));
    about_tab_->setText(text("about_details"));
    notes_tab_->setText(text("about_notes"));
    brand_lockup_->setToolTip(text("about_product_site_hint") + u'\n' + PRODUCT_SITE_URL);
    brand_lockup_->setAccessibleName(text("about_product_site_hint"));
    for (auto it = captions_.cbegin(); it != captions_.cend(); ++it)
        it.value()->setText(nv::tr(lang_, it.key()));
    for (auto it = links_.cbegin(); it != links_.cend(); ++it) {
        it.value()->setText(nv::tr(lang_, it.key()));
        // A link shows translated text, while its address is a fact that is the same in both
        // languages.
        it.value()->set_url(fact_of(it.key()));
    }
    for (auto it = values_.cbegin(); it != values_.cend(); ++it)
        it.value()->set_text(fact_of(it.key()));
    description_->set_plain(text("about_blurb"));
    notes_title_->setText(text("about_release_title", {{u"version"_s, product_fact(u"version"_s)}}));
    for (std::size_t i = 0; i < NOTE_KEYS.size(); ++i)
        note_lines_[qsizetype(i)]->setText(text(NOTE_KEYS[i]));

    fit_rail();
    select(page_);
    polish();
    // Before the first show no height is fitted here; showEvent does it then.
    if (isVisible())
        fit_details_height();
}

// Measures both tabs in semibold, so the rail keeps its width when the selection moves.
void AboutDialog::fit_rail()
{
    const QFontMetrics metrics(chrome_font(14, QFont::DemiBold));
    rail_->setFixedWidth(rail_width(std::max(metrics.horizontalAdvance(about_tab_->text()),
                                             metrics.horizontalAdvance(notes_tab_->text()))));
}

// Switches to a page and remembers it; unknown keys change nothing. setChecked does not emit
// clicked, so this does not call itself again, and the exclusive group unchecks the other tab.
void AboutDialog::select(const QString& key)
{
    if (key != "about"_L1 && key != "notes"_L1)
        return;
    page_ = key;
    const bool about = key == "about"_L1;
    (about ? about_tab_ : notes_tab_)->setChecked(true);
    stack_->setCurrentWidget(about ? about_page_ : notes_page_);
    about_tab_->update();
    notes_tab_->update();
}

// Applies the current theme. The style sheet colours labels and backgrounds; widgets that paint
// themselves read the tokens when drawn and only need an update.
void AboutDialog::polish()
{
    const Tokens& t = tokens();
    QString sheet = uR"(
QDialog#aboutDialog, QWidget#aboutBody, QStackedWidget#aboutStack, QWidget#aboutPage,
QWidget#notesPage { background: {canvas}; color: {fg}; border: none; }
QWidget#aboutRail { background: {reader}; }
QFrame#aboutRule, QFrame#aboutSeparator { background: {line}; border: none; }
QLabel#aboutCaption { color: {muted}; background: transparent; }
QLabel#aboutValue, QLabel#noteBody, QLabel#noteMark { color: {fg}; background: transparent; }
QLabel#aboutVersion, QLabel#notesTitle { color: {primary}; background: transparent; }
)"_s;
    // Each {name} in the sheet is replaced by the colour of the token field with that name. A
    // placeholder without a matching field would stay in the text and break its rule.
    for (const TokenField& field : TOKEN_FIELDS)
        sheet.replace(u'{' + QLatin1String(field.name) + u'}', hex(t.*field.member));
    setStyleSheet(sheet);
    header_->close_btn()->restyle();
    header_->update();
    brand_lockup_->update();
    for (ExternalLink* link : std::as_const(links_))
        link->update();
    update();
}

// Grows or shrinks the dialog to the height at which the wrapped description fits, within the
// screen limit. The width stays as it is, so the wrapping measured here remains valid afterwards.
void AboutDialog::fit_details_height()
{
    // Texts changed since the last layout leave layout requests waiting, and
    // until they are handled the page would lay out with the old wrapped heights.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The details decide the height even while the notes are shown.
    layout()->activate();
    // A stack sizes only its current page, so the details page may still have an old size while
    // the notes are shown.
    if (about_page_->size() != stack_->size())
        about_page_->resize(stack_->size());
    about_page_->layout()->activate();
    const int top = description_->mapTo(about_page_, QPoint(0, 0)).y();
    // The stretch at the page's end is left out, so this is the least height needed. With the
    // description starting at 260 and 120 high, it is HEADER_H + 260 + 120 + 20.
    const int required = HEADER_H + top + description_->heightForWidth(description_->width()) + CONTENT_TOP;
    const QScreen* shown_on = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!shown_on)
        return;
    setFixedHeight(fitted_height(shown_on->availableGeometry().height(), required));
}

// The edge is created before the body and would lie beneath it. Raising it puts the outline on
// top, and its size must be set by hand because it is in no layout.
void AboutDialog::raise_edge()
{
    edge_->setGeometry(rect());
    edge_->raise();
}

void AboutDialog::showEvent(QShowEvent* event)
{
    // Comes before the edge is placed, because it can change the dialog's height.
    fit_details_height();
    polish();
    raise_edge();
    FadingDialog::showEvent(event);  // keeps the corner clip above the edge
}

void AboutDialog::resizeEvent(QResizeEvent* event)
{
    raise_edge();
    FadingDialog::resizeEvent(event);
}

void AboutDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), tokens().canvas);
}

// Any key other than "about" gives the label of the notes tab.
QString AboutDialog::tab_label(const QString& key) const
{
    return (key == "about"_L1 ? about_tab_ : notes_tab_)->text();
}

// Collects the text of the current page, one entry per line: first the labels, then the links,
// whatever their order on screen. The brand lockup is neither and adds nothing.
QString AboutDialog::visible_text() const
{
    const QWidget* page = stack_->currentWidget();
    QStringList texts;
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        // The description's own text is HTML, so its stored plain text is used.
        const auto* description = qobject_cast<const DescriptionLabel*>(label);
        const QString text = description ? description->plain_text() : label->text();
        if (!text.isEmpty())
            texts << text;
    }
    for (const ExternalLink* link : page->findChildren<ExternalLink*>())
        texts << link->text();
    return texts.join(u'\n');
}

// Checks the tabs after layout with the same font and insets as their painting. A text of 80 px
// gives a rail of 124, tabs of 108 after the margins and 84 px for text, so it fails only if the
// rail's upper limit cut in.
bool rail_text_fits(const AboutDialog& dialog)
{
    const QFontMetrics metrics(chrome_font(14, QFont::DemiBold));
    const auto fits = [&](const AboutTab* tab) {
        return metrics.horizontalAdvance(tab->text()) <= tab->width() - 24;
    };
    return fits(dialog.about_tab()) && fits(dialog.notes_tab());
}

// In dialog coordinates this lies one rail width plus the 1 px rule from the left, and one header
// height from the top.
QPoint content_origin(const AboutDialog& dialog) { return dialog.stack()->mapTo(&dialog, QPoint(0, 0)); }

}  // namespace nv
