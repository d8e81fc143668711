/*
 * Shows one session as a fixed-height row: its name, port and baud, link state, and buttons to
 * edit and connect. The row keeps the session's id but not the session itself, so sync_header has
 * to be called again whenever the session changes. User input leaves as signals carrying that id,
 * and nothing here changes the session. Selection and hover are plain flags that paintEvent turns
 * into a background.
 */
#include "ui/sessions/session_row.h"

#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/outside_text.h"
#include "workspace/types.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace nv {

namespace {

using namespace Qt::StringLiterals;

// The transparent background lets the selection or hover fill that the row paints show through
// behind the text.
QString label_sheet(const QColor& color)
{
    return u"color: %1; background: transparent;"_s.arg(hex(color));
}

// The state word's key and its dot's token for a link state; "idle" and
// "opening" both read as down.
struct LinkLook {
    const char* key;
    // A pointer to member rather than a colour, so each sync looks the dot up in the tokens
    // current at that moment.
    QColor Tokens::*dot;
};

LinkLook link_look(const QString& link_state)
{
    if (link_state == "connected"_L1)
        return {"state_up", &Tokens::connected};
    if (link_state == "failed"_L1)
        return {"state_fail", &Tokens::fail};
    // Any state not matched above, an unknown one included, lands here.
    return {"state_down", &Tokens::muted};
}

}  // namespace

SessionRow::SessionRow(const QString& sid, const QString& lang, QWidget* parent)
    : QWidget(parent),
      sid_(sid),
      lang_(lang),
      header_(new QWidget(this)),
      name_label_(new ElideLabel(header_)),
      meta_label_(new ElideLabel(header_)),
      dot_(new Dot(header_)),
      state_label_(new QLabel(header_)),
      edit_btn_(new ChromeButton(u"normal"_s, header_)),
      connect_btn_(new ChromeButton(u"normal"_s, header_))
{
    setObjectName(u"sessionRow"_s);
    setFixedHeight(HEIGHT);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    name_label_->setFont(chrome_font(13, QFont::Medium));
    name_label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    meta_label_->setObjectName(u"mutedLabel"_s);
    meta_label_->setFont(chrome_font(12));
    meta_label_->setMinimumWidth(24);
    meta_label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    state_label_->setTextFormat(Qt::PlainText);
    state_label_->setFont(chrome_font(12));
    state_label_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    edit_btn_->set_icon_name(u"pencil"_s);
    edit_btn_->set_icon_mode(true);

    auto* meta = new QHBoxLayout;
    meta->setContentsMargins(0, 0, 0, 0);
    meta->setSpacing(4);
    meta->addWidget(meta_label_, 1);
    meta->addWidget(dot_, 0, Qt::AlignVCenter);
    meta->addWidget(state_label_);

    auto* text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(0);
    text->addWidget(name_label_);
    text->addLayout(meta);

    auto* header = new QHBoxLayout(header_);
    header->setContentsMargins(8, 0, RIGHT_MARGIN, 0);
    header->setSpacing(8);
    header->addLayout(text, 1);
    header->addWidget(edit_btn_);
    header->addWidget(connect_btn_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(header_);

    connect(edit_btn_, &ChromeButton::clicked, this, [this] { Q_EMIT edit_requested(sid_); });
    // The same signal goes out whether the button reads connect or disconnect, so the receiver
    // must decide by the link state. Selection is emitted first, so directly connected slots have
    // handled it before the connect request arrives.
    connect(connect_btn_, &ChromeButton::clicked, this, [this] {
        Q_EMIT select_requested(sid_);
        Q_EMIT connect_requested(sid_);
    });
    retranslate(lang);
}

void SessionRow::set_selected(bool selected)
{
    selected_ = selected;
    update();
}

// Sets only the edit label. The connect label and the state word depend on the session, so
// sync_header must follow for them to change language.
void SessionRow::retranslate(const QString& lang)
{
    lang_ = lang;
    edit_btn_->set_label(nv::tr(lang, u"edit_session"_s));
    edit_btn_->restyle();
    connect_btn_->restyle();
}

void SessionRow::sync_header(const Session& session, const QString& lang, bool /*logging*/)
{
    lang_ = lang;
    const Tokens& t = tokens();

    name_label_->set_full(session.name);
    name_label_->setStyleSheet(
        u"color: %1; background: transparent;"_s.arg(display_name_color(session.color, t.canvas)));

    // Port COM3 at 115200 baud reads "COM3 · 115200".
    meta_label_->set_full(session.port + u" · "_s + QString::number(session.baud));
    meta_label_->setStyleSheet(label_sheet(t.muted));

    const LinkLook look = link_look(session.link_state);
    const QString state = nv::tr(lang, QString::fromLatin1(look.key));
    dot_->set_color(hex(t.*look.dot));
    state_label_->setText(state);
    state_label_->setStyleSheet(label_sheet(t.fg));
    // Reserves the whole word plus 2 pixels, so a word 40 wide gets 42 and a narrow row takes
    // space from the stretching port text instead.
    state_label_->setMinimumWidth(QFontMetrics(state_label_->font()).horizontalAdvance(state) + 2);
    state_label_->setToolTip(plain_tooltip(session.fail_reason));

    // The label follows live() and the role follows connected(), so a session that is live but not
    // yet connected offers disconnect without the primary look.
    connect_btn_->set_label(nv::tr(lang, session.live() ? u"disconnect"_s : u"connect"_s));
    connect_btn_->set_role(session.connected() ? u"primary"_s : u"normal"_s);
    update();
}

void SessionRow::mousePressEvent(QMouseEvent* event)
{
    Q_EMIT select_requested(sid_);
    QWidget::mousePressEvent(event);
}

// The press that began the double click has selected the row already.
void SessionRow::mouseDoubleClickEvent(QMouseEvent* event)
{
    Q_EMIT edit_requested(sid_);
    // The base handler is not called, because it would run mousePressEvent and emit the selection
    // again.
    event->accept();
}

void SessionRow::enterEvent(QEnterEvent* event)
{
    hover_ = true;
    update();
    QWidget::enterEvent(event);
}

void SessionRow::leaveEvent(QEvent* event)
{
    hover_ = false;
    update();
    QWidget::leaveEvent(event);
}

// Selection wins over hover. The separator is painted last, over the fill, and the accent bar
// stops just above it: at height 40 the bar covers y 0 to 38 and the line sits at 39.
void SessionRow::paintEvent(QPaintEvent*)
{
    const Tokens& t = tokens();
    QPainter painter(this);
    if (selected_) {
        painter.fillRect(rect(), t.selected);
        painter.fillRect(QRect(0, 0, 3, height() - 1), t.primary);
    } else if (hover_) {
        painter.fillRect(rect(), t.hover);
    }
    painter.fillRect(QRect(0, height() - 1, width(), 1), t.line);
}

}  // namespace nv
