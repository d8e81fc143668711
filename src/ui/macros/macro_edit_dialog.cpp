/*
 * Runs a modal dialog that adds, edits or deletes a macro group or a macro with a body text.
 * exec_edit picks a mode from a table, fills the rows and blocks; saving or deleting builds a
 * MacroEdit, offers it to the caller's commit callback, if there is one, and closes the dialog
 * only when that succeeds, otherwise the reason appears as a note in a row. The rows and the
 * footer paint themselves, while the dialog works out its own fixed height from them, so a change
 * of a note or of a row's visibility has to be followed by _refit.
 */
#include "ui/macros/macro_edit_dialog.h"

#include "i18n.h"
#include "text_rules.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/buttons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace nv {

namespace macro_page {

namespace {

constexpr int NOTE_ROW_H = 64;
constexpr int LABEL_Y = 12;
constexpr int LABEL_H = 20;
constexpr int NOTE_Y = 36;
constexpr int NOTE_H = 16;
constexpr int NAME_GAP = 16;

}  // namespace

// ---- ValueRow --------------------------------------------------------------

ValueRow::ValueRow(QWidget* parent) : QWidget(parent), field(new PlainField(10, this))
{
    setFixedHeight(ROW_H);
    setMinimumWidth(0);
}

void ValueRow::set_name(const QString& text)
{
    _name = text;
    relayout();
}

// A note makes the row taller, from ROW_H to 64 px. The dialog's fixed height does not follow by
// itself, so callers run _refit afterwards.
void ValueRow::set_error(const QString& text)
{
    _error = text;
    setFixedHeight(_error.isEmpty() ? ROW_H : NOTE_ROW_H);
    relayout();
    update();
}

// Measured in the same size and weight that paintEvent draws the name with; if the two differed,
// the name would be clipped or the gap to the field would be off.
int ValueRow::name_width() const { return _advance(_name, 14, QFont::DemiBold); }

int ValueRow::field_left() const { return PAD + name_width() + NAME_GAP; }

// Starts the field after the name and stretches it to the right padding: a name 40 px wide puts
// its left edge at PAD + 56. In a row too narrow for that the field keeps a width of FIELD_H, so
// the width never turns negative.
void ValueRow::relayout()
{
    const int left = field_left();
    field->setGeometry(left, FIELD_Y, std::max(FIELD_H, width() - PAD - left), FIELD_H);
    update();
}

void ValueRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

// A left click on the row outside the field, such as on the name or the note, moves the focus into
// the field.
void ValueRow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        field->setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ValueRow::paintEvent(QPaintEvent*)
{
    const Tokens& t = tokens();
    QPainter painter(this);
    painter.fillRect(rect(), t.canvas);
    if (field->hasFocus())
        _paint_focus(painter, field->geometry(), !_error.isEmpty());
    _paint_line(painter, width(), height());
    painter.setFont(chrome_font(14, QFont::DemiBold));
    painter.setPen(t.fg);
    painter.drawText(QRect(PAD, LABEL_Y, name_width(), LABEL_H), Qt::AlignLeft | Qt::AlignVCenter, _name);
    if (!_error.isEmpty()) {
        painter.setFont(chrome_font(12));
        painter.setPen(t.error);
        painter.drawText(QRect(PAD, NOTE_Y, std::max(0, width() - 2 * PAD), NOTE_H),
                         Qt::AlignLeft | Qt::AlignVCenter, _error);
    }
}

// ---- EditFooter ------------------------------------------------------------

EditFooter::EditFooter(QWidget* parent)
    : QWidget(parent),
      delete_btn(new ChromeButton(QStringLiteral("danger_text"), this)),
      cancel_btn(new ChromeButton(QStringLiteral("normal"), this)),
      ok_btn(new ChromeButton(QStringLiteral("primary"), this))
{
    setFixedHeight(HEADER_H);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(PAD, 8, PAD, 8);
    layout->setSpacing(8);
    layout->addWidget(delete_btn);
    layout->addStretch(1);
    layout->addWidget(cancel_btn);
    layout->addWidget(ok_btn);
    for (ChromeButton* button : {delete_btn, cancel_btn, ok_btn}) {
        button->set_external_ring(true);
        // QDialog would otherwise let Enter press one of these buttons as its default while the
        // user types in a field.
        button->setAutoDefault(false);
        button->setDefault(false);
        button->installEventFilter(this);
    }
}

void EditFooter::fit()
{
    for (ChromeButton* button : {delete_btn, cancel_btn, ok_btn}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->restyle();
        fit_label_button(button, button == ok_btn);
    }
}

// The focus rings are painted by the footer and not by the buttons, so it repaints when one gains
// or loses focus. The event still goes on to the button.
bool EditFooter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        update();
    return QWidget::eventFilter(watched, event);
}

void EditFooter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), tokens().canvas);
    for (ChromeButton* button : {delete_btn, cancel_btn, ok_btn})
        if (button->isVisible() && button->isEnabled() && button->hasFocus())
            _paint_focus_ring(painter, button->geometry());
}

}  // namespace macro_page

// ---- MacroEditDialog -------------------------------------------------------

namespace {

// What sets one mode apart: whether the body row shows, whether deletion is offered, and the
// nv::tr keys of the title and the save button.
struct ModeTexts {
    const char* mode;
    bool string_row;
    bool can_delete;
    const char* title;
    const char* save;
};

constexpr std::array<ModeTexts, 4> MODES{{
    {"add_group", false, false, "macro_add_group", "save"},
    {"edit_group", false, true, "macro_edit_group", "save_changes"},
    {"add_item", true, false, "macro_add_item", "save"},
    {"edit_item", true, true, "macro_edit_item", "save_changes"},
}};

// An unknown mode falls back to the first entry, "add_group", which has neither a body row nor
// deletion.
const ModeTexts& mode_texts(const QString& mode)
{
    for (const ModeTexts& texts : MODES)
        if (mode == QLatin1String(texts.mode))
            return texts;
    return MODES[0];
}

constexpr int DIALOG_WIDTH = 560;
constexpr int CONFIRM_WIDTH = 400;
constexpr int TOP_MARGIN = 24;

}  // namespace

MacroEditDialog::MacroEditDialog(QWidget* parent)
    : FadingDialog(parent),
      header(new macro_page::Header(false, this)),
      name_row(new macro_page::ValueRow(this)),
      body_row(new macro_page::ValueRow(this)),
      footer(new macro_page::EditFooter(this)),
      _edge(new macro_page::Edge(this))
{
    setObjectName(QStringLiteral("macroEdit"));
    setModal(true);
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_StyledBackground, true);
    setFont(chrome_font(14));
    setFixedWidth(DIALOG_WIDTH);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(name_row);
    column->addWidget(body_row);
    column->addWidget(footer);

    // Typing never validates: a note goes as soon as its field changes.
    for (macro_page::ValueRow* row : {name_row, body_row}) {
        connect(row->field, &QLineEdit::textChanged, this, [this, row] {
            if (row->error().isEmpty())
                return;
            row->set_error({});
            _refit();
        });
    }
    connect(footer->ok_btn, &QAbstractButton::clicked, this, &MacroEditDialog::_save);
    connect(footer->cancel_btn, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(footer->delete_btn, &QAbstractButton::clicked, this, &MacroEditDialog::_delete);
    apply_language(_lang);
    polish();
}

bool MacroEditDialog::string_mode() const { return mode_texts(_mode).string_row; }

// Blocks until the dialog closes. The result is the edit that was committed, or nothing when the
// user cancels.
std::optional<MacroEdit> MacroEditDialog::exec_edit(const QString& lang, const QString& mode,
                                                    const QString& name, const QString& body,
                                                    const Commit& commit)
{
    _lang = lang;
    // Stores the table's own name, so that an unknown mode does not live on in _mode, which
    // _delete compares directly.
    _mode = mode_texts(mode).mode;
    _commit = commit;
    _outcome.reset();
    // Reused: every run dims the host and fades in and out again.
    forget_opening();
    apply_language(lang);
    // A cancelled run can leave notes behind. With them gone first, the textChanged handler finds
    // nothing to do when setText fires it below.
    name_row->set_error({});
    body_row->set_error({});
    name_row->field->setText(name);
    body_row->field->setText(body);
    const ModeTexts& texts = mode_texts(_mode);
    // Has to come before _refit, which counts the body row only when it is not hidden.
    body_row->setVisible(texts.string_row);
    footer->delete_btn->setEnabled(texts.can_delete);
    footer->delete_btn->setVisible(texts.can_delete);
    footer->delete_btn->restyle();
    _apply_mode_texts();
    footer->fit();
    _refit();
    const int code = exec();
    // The callback belongs to this run only; dropping it also releases whatever it captured.
    _commit = nullptr;
    if (code != Accepted)
        return std::nullopt;
    return _outcome;
}

void MacroEditDialog::apply_language(const QString& lang)
{
    _lang = lang;
    name_row->set_name(nv::tr(lang, QStringLiteral("macro_field_name")));
    name_row->field->setPlaceholderText(nv::tr(lang, QStringLiteral("name_placeholder")));
    body_row->set_name(nv::tr(lang, QStringLiteral("macro_field_body")));
    body_row->field->setPlaceholderText(nv::tr(lang, QStringLiteral("macro_body_placeholder")));
    footer->delete_btn->set_label(nv::tr(lang, QStringLiteral("macro_delete")));
    footer->cancel_btn->set_label(nv::tr(lang, QStringLiteral("cancel")));
    _apply_mode_texts();
    footer->fit();
    _refit();
}

void MacroEditDialog::_apply_mode_texts()
{
    const ModeTexts& texts = mode_texts(_mode);
    const QString title = nv::tr(_lang, QString::fromLatin1(texts.title));
    header->set_title(title);
    setWindowTitle(title);
    footer->ok_btn->set_label(nv::tr(_lang, QString::fromLatin1(texts.save)));
}

void MacroEditDialog::polish()
{
    const Tokens& t = tokens();
    setStyleSheet(QStringLiteral("#macroEdit { background: %1; color: %2; border: none; }")
                      .arg(hex(t.canvas), hex(t.fg)));
    name_row->field->restyle();
    body_row->field->restyle();
    footer->fit();
    update();
}

// Checks both fields before returning, so two blank fields show both notes at once. The dialog
// stays open on a blank field or a failed commit.
void MacroEditDialog::_save()
{
    const QString name = name_row->field->text();
    const QString body = body_row->field->text();
    const bool strings = string_mode();
    const bool name_blank = is_blank(name);
    const bool body_blank = strings && is_blank(body);
    name_row->set_error(name_blank ? nv::tr(_lang, QStringLiteral("macro_err_name")) : QString());
    if (strings)
        body_row->set_error(body_blank ? nv::tr(_lang, QStringLiteral("macro_err_body")) : QString());
    _refit();
    if (name_blank || body_blank)
        return;
    // The name loses its surrounding blanks, but the body is kept as typed, since spaces may be
    // part of the text. A group's edit carries an empty body even if the hidden field holds one.
    const MacroEdit edit{QStringLiteral("save"), strip(name), strings ? body : QString()};
    if (!_committed(edit))
        return;
    _outcome = edit;
    accept();
}

// Asks in a second modal dialog first; a refusal returns to this one with its fields unchanged.
void MacroEditDialog::_delete()
{
    if (!footer->delete_btn->isEnabled())
        return;
    // The question shows the name as it now stands in the field, which may be an edit not yet
    // saved.
    const QString name = strip(name_row->field->text());
    const bool group = _mode == u"edit_group";
    AppDialog confirm(this);
    confirm.setFixedWidth(CONFIRM_WIDTH);
    confirm.title_label()->setText(nv::tr(_lang, QStringLiteral("macro_delete")));
    auto* question = new QLabel(
        nv::tr(_lang, group ? QStringLiteral("macro_delete_group") : QStringLiteral("macro_delete_item"),
               {{QStringLiteral("name"), name}}),
        confirm.body_host());
    // The name is user input; as plain text, a name such as "<b>x</b>" appears literally instead
    // of being formatted.
    question->setTextFormat(Qt::PlainText);
    question->setWordWrap(true);
    confirm.body()->addWidget(question);
    confirm.ok_btn()->set_label(nv::tr(_lang, QStringLiteral("macro_delete")));
    confirm.set_danger(true);
    confirm.cancel_btn()->set_label(nv::tr(_lang, QStringLiteral("cancel")));
    const bool confirmed = confirm.exec() == Accepted;
    // The question's close undimmed the window behind this dialog.
    if (isVisible())
        if (ScrimHost* host = find_scrim_host(this))
            host->show_scrim();
    if (!confirmed)
        return;
    // The edit names no target, so the callback itself has to know which group or macro is meant.
    const MacroEdit edit{QStringLiteral("delete"), {}, {}};
    if (!_committed(edit))
        return;
    _outcome = edit;
    accept();
}

// Hands the edit to the callback while the dialog is still open, so a failure can be shown and
// corrected. Without a callback the edit counts as committed, and the caller acts on the returned
// value.
bool MacroEditDialog::_committed(const MacroEdit& edit)
{
    if (!_commit)
        return true;
    const OpResult result = _commit(edit);
    if (result.ok)
        return true;
    // A note on the hidden body row would not be seen, so in group modes this error goes to the
    // name row like the others.
    const bool on_body = result.code == u"empty_body" && string_mode();
    (on_body ? body_row : name_row)->set_error(explain(_lang, result));
    _refit();
    return false;
}

// Sums the header, the rows and the footer, whose height is also HEADER_H, then moves the overlay
// and the window to match the new height.
void MacroEditDialog::_refit()
{
    int height = macro_page::HEADER_H + name_row->height() + macro_page::HEADER_H;
    // isHidden tells whether the row itself was hidden. isVisible would also be false before the
    // dialog is shown, and the body row would then be left out.
    if (!body_row->isHidden())
        height += body_row->height();
    setFixedHeight(height);
    _raise_edge();
    _place();
}

// Centres the dialog on its owner's window but keeps it at least 24 px below the owner's top. For
// an owner at y 50 and 200 px high, a 180 px dialog would centre at 60 and is moved to 74.
void MacroEditDialog::_place()
{
    // Calls made before showing do nothing here; showEvent runs _refit again once the dialog
    // counts as visible.
    if (!isVisible())
        return;
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner)
        return;
    const QRect frame = owner->frameGeometry();
    const int left = int(std::floor(frame.x() + frame.width() / 2.0 - width() / 2.0));
    const int centred = int(std::floor(frame.y() + frame.height() / 2.0 - height() / 2.0));
    move(left, std::max(centred, frame.y() + TOP_MARGIN));
}

// Chains the usable controls in visual order, but with delete after the fields, and leaves out the
// body field and the delete button when the mode lacks them. It runs on each show because the mode
// may have changed.
void MacroEditDialog::_order_focus()
{
    QList<QWidget*> chain{name_row->field};
    if (string_mode())
        chain.append(body_row->field);
    if (footer->delete_btn->isEnabled())
        chain.append(footer->delete_btn);
    chain.append(footer->cancel_btn);
    chain.append(footer->ok_btn);
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    name_row->field->setFocus(Qt::OtherFocusReason);
}

// The edge spans the whole dialog and lies over its sibling widgets, so it needs the new size and
// the top place after a resize.
void MacroEditDialog::_raise_edge()
{
    _edge->setGeometry(rect());
    _edge->raise();
}

void MacroEditDialog::showEvent(QShowEvent* event)
{
    // The dialog is reused, so the theme may have changed since the last run; the colours are read
    // again before it appears.
    polish();
    _refit();
    _order_focus();
    FadingDialog::showEvent(event);
}

void MacroEditDialog::resizeEvent(QResizeEvent* event)
{
    FadingDialog::resizeEvent(event);
    _raise_edge();
}

void MacroEditDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), tokens().canvas);
}

}  // namespace nv
