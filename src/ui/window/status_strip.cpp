/*
 * Builds and lays out the status line, and turns a session's figures into its text. Each refresh
 * restyles the labels if the theme's colours changed, sets the clock, and then shows either the
 * selected session or a notice that there is none. For a session, free functions first build all
 * the text as plain strings, which the widget then spreads over its labels and joins into the
 * tooltip. The name's width is set by hand from its measured text, both after new text and on
 * every resize, while the layout gives the counts what is left.
 */
#include "ui/window/status_strip.h"

#include "i18n.h"
#include "stream/timefmt.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/outside_text.h"
#include "workspace/workspace.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

namespace nv {

namespace {

using namespace Qt::StringLiterals;

// A parity name that is not listed here shows as "?" in the parameters.
constexpr std::array<std::pair<QLatin1StringView, char16_t>, 5> PARITY_LETTERS{{
    {"none"_L1, u'N'}, {"even"_L1, u'E'}, {"odd"_L1, u'O'}, {"mark"_L1, u'M'}, {"space"_L1, u'S'}}};

// Translation keys by flow name. A name that is not listed is shown as it stands.
constexpr std::array<std::pair<QLatin1StringView, const char*>, 3> FLOW_KEYS{{
    {"none"_L1, "flow_none"}, {"hardware"_L1, "flow_hardware"}, {"software"_L1, "flow_software"}}};

const QString JOIN = u" · "_s;

// "state_up", "state_fail" or, for every other link state, "state_down".
QString state_text(const Session& session, const QString& lang)
{
    if (session.link_state == "connected"_L1)
        return nv::tr(lang, u"state_up"_s);
    if (session.link_state == "failed"_L1)
        return nv::tr(lang, u"state_fail"_s);
    return nv::tr(lang, u"state_down"_s);
}

// A counts text up to its first " / ": "RX 1024 B" of "RX 1024 B / 3 lines".
QString byte_part(const QString& lang, const char* key, std::int64_t bytes, std::int64_t rows)
{
    // Both counts are passed because they share one translated text, though the rows part is cut
    // off below. A translation without " / " is shown whole.
    const QString text = nv::tr(lang, QString::fromLatin1(key),
                            {{u"bytes"_s, QString::number(bytes)}, {u"rows"_s, QString::number(rows)}});
    const qsizetype cut = text.indexOf(u" / "_s);
    return cut < 0 ? text : text.left(cut);
}

// Figures of equal width keep changing counts and the clock from jittering,
// where the font object can ask for them.
QFont tabular_font()
{
    QFont font = chrome_font(12);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    font.setFeature(QFont::Tag("tnum"), 1);
#endif
    return font;
}

// The transparent background lets the strip's own background show through the label.
QString label_sheet(const QColor& color)
{
    return u"color: %1; background: transparent;"_s.arg(hex(color));
}

}  // namespace

QString _hms(double seconds)
{
    // Negative input counts as zero. 3725.9 becomes 3725, which splits into 1, 2 and 5 and gives
    // "01:02:05".
    const auto whole = static_cast<std::int64_t>(std::floor(std::max(0.0, seconds)));
    const auto two = [](std::int64_t n) { return QString::number(n).rightJustified(2, u'0'); };
    return two(whole / 3600) + u':' + two(whole / 60 % 60) + u':' + two(whole % 60);
}

QString _params(const Session& session, const QString& lang)
{
    QChar parity = u'?';
    for (const auto& [name, letter] : PARITY_LETTERS) {
        if (session.parity == name)
            parity = letter;
    }
    // 1.5 is exact in binary, so comparing with == works. It needs its own case because llround
    // would turn it into 2.
    const QString stop = session.stop_bits == 1.5 ? u"1.5"_s
                                                  : QString::number(std::llround(session.stop_bits));
    QString flow = session.flow;
    for (const auto& [name, key] : FLOW_KEYS) {
        if (session.flow == name)
            flow = nv::tr(lang, QString::fromLatin1(key));
    }
    return QString::number(session.baud) + u' ' + QString::number(session.data_bits) + parity +
           stop + u' ' + flow;
}

QString _target_sentence(const Session& session, const QString& lang)
{
    const TextArgs name{{u"name"_s, session.name}};
    // Tested before the link state, so a session with sending off says so even while connected.
    if (!session.send_enabled)
        return nv::tr(lang, u"send_target_disabled"_s, name);
    if (session.link_state == "connected"_L1)
        return nv::tr(lang, u"send_target_ok"_s, name);
    if (session.link_state == "failed"_L1)
        return nv::tr(lang, u"send_target_fail"_s, name);
    return nv::tr(lang, u"send_target_down"_s, name);
}

StatusParts status_parts(Workspace& ws, const Session& session, const QString& lang)
{
    const std::int64_t rx_rows = ws.line_count(session.id, u"rx");
    const std::int64_t tx_rows = ws.line_count(session.id, u"tx");
    const std::optional<double> duration = ws.duration_seconds(session.id);
    StatusParts parts;
    parts.name = session.name;
    parts.port = session.port;
    parts.params = _params(session, lang);
    parts.state = state_text(session, lang);
    parts.bytes = byte_part(lang, "status_rx", session.rx_bytes, rx_rows) + u"  "_s +
                  byte_part(lang, "status_tx", session.tx_bytes, tx_rows);
    parts.rows = nv::tr(lang, u"rows"_s, {{u"n"_s, QString::number(rx_rows)}}) + u" / "_s +
                 nv::tr(lang, u"rows"_s, {{u"n"_s, QString::number(tx_rows)}});
    // No duration and a duration of zero differ: the first gives the "never" text, the second
    // "00:00:00".
    parts.duration = duration ? _hms(*duration) : nv::tr(lang, u"duration_never"_s);
    parts.target = _target_sentence(session, lang);
    return parts;
}

// ---- StatusStrip ---------------------------------------------------------------

StatusStrip::StatusStrip(QWidget* parent)
    : QWidget(parent),
      status_name_(new ElideLabel(this)),
      status_dot_(new QLabel(u"·"_s, this)),
      status_left_(new QLabel(this)),
      status_counts_(new ElideLabel(this)),
      status_clock_(new QLabel(this))
{
    setObjectName(u"statusStrip"_s);
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(HEIGHT);

    status_name_->setObjectName(u"statusName"_s);
    status_clock_->setObjectName(u"statusClock"_s);
    // QLabel otherwise guesses the format and could render a port name that looks like markup as
    // rich text.
    status_left_->setTextFormat(Qt::PlainText);
    status_dot_->setTextFormat(Qt::PlainText);
    status_clock_->setTextFormat(Qt::PlainText);
    for (QLabel* label : {static_cast<QLabel*>(status_name_), status_dot_, status_left_})
        label->setFont(chrome_font(12));
    status_counts_->setFont(tabular_font());
    status_clock_->setFont(tabular_font());
    // Ignored keeps long counts from claiming width. The stretch of 1 below hands them whatever
    // the other labels leave.
    status_counts_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(MARGIN, 0, MARGIN, 0);
    layout->setSpacing(SPACING);
    layout->addWidget(status_name_);
    layout->addWidget(status_dot_);
    layout->addWidget(status_left_);
    layout->addWidget(status_counts_, 1);
    layout->addWidget(status_clock_);
}

void StatusStrip::refresh(Workspace& ws, const QString& lang)
{
    apply_colors();
    status_clock_->setText(format_time(ws.now(), u"%Y-%m-%d %h:%M:%s"));
    // An id whose session can't be found is treated like no selection.
    const Session* session =
        ws.selected_session_id ? ws.session(*ws.selected_session_id) : nullptr;
    if (!session)
        show_none(lang);
    else
        show_session(status_parts(ws, *session, lang));
}

void StatusStrip::show_none(const QString& lang)
{
    // Hidden widgets take no room in the layout, and the hidden name also makes fit_name() return
    // early.
    status_name_->hide();
    status_dot_->hide();
    status_left_->setText(nv::tr(lang, u"no_session"_s));
    status_counts_->set_full({});
    setToolTip(nv::tr(lang, u"no_session"_s));
}

void StatusStrip::show_session(const StatusParts& parts)
{
    // Must come before fit_name(), which skips a hidden name.
    status_name_->show();
    status_dot_->show();
    status_name_->set_full(parts.name);
    status_name_->setToolTip(plain_tooltip(parts.target));
    // Measured from the full name, so a later, wider strip can show again what a narrow one
    // elided.
    name_advance_ = QFontMetrics(status_name_->font()).horizontalAdvance(parts.name);
    status_left_->setText(parts.port + JOIN + parts.state);
    status_counts_->set_full(
        QStringList{parts.bytes, parts.rows, parts.duration, parts.params}.join(JOIN));
    setToolTip(plain_tooltip(QStringList{parts.name, parts.port, parts.params, parts.state,
                                         parts.bytes, parts.rows, parts.duration, parts.target}
                                 .join(JOIN)));
    fit_name();
}

// A long name elides before the counts lose their share of the room.
void StatusStrip::fit_name()
{
    // isHidden() reflects the label's own state, so fitting also works before the window is on
    // screen, when isVisible() would be false.
    if (status_name_->isHidden())
        return;
    const int fixed = status_dot_->sizeHint().width() + status_left_->sizeHint().width() +
                      status_clock_->sizeHint().width();
    // Five labels have four gaps. At width 800 with 300 fixed, room is 800 - 24 - 32 - 300 = 444.
    // The counts keep min(120, 148) = 120, so the name gets at most 324. With a room of 90 they
    // keep 30 and the name at most 60.
    const int room = std::max(0, width() - 2 * MARGIN - 4 * SPACING - fixed);
    const int counts_share = std::min(COUNTS_SHARE_MAX, room / 3);
    status_name_->setFixedWidth(std::min(name_advance_ + 8, std::max(0, room - counts_share)));
}

void StatusStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only the width changed, so the stored text measurement still holds.
    fit_name();
}

void StatusStrip::apply_colors()
{
    const Tokens& t = tokens();
    // The three colours joined serve as one key, so a change in any of them restyles all three
    // labels.
    const QString colors = hex(t.fg) + hex(t.status_fg) + hex(t.muted);
    if (colors == applied_colors_)
        return;
    applied_colors_ = colors;
    status_name_->setStyleSheet(label_sheet(t.fg));
    status_left_->setStyleSheet(label_sheet(t.status_fg));
    status_counts_->setStyleSheet(label_sheet(t.muted));
}

}  // namespace nv
