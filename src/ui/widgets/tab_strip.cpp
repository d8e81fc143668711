/*
 * Shows a row of tabs built from a model that the owner supplies, with renaming in place, a
 * context menu, scroll buttons and a coloured bar under the current tab. A new model retires all
 * tabs and builds fresh ones, whose signals bring their index back to the strip. The strip handles
 * selection and editing itself, but only passes on requests to close a tab or open its log. A
 * committed name goes to the rename handler, whose error text reopens the editor. Widths, scroll
 * buttons and the bar are settled together in a pass that runs on a resize or from the event loop
 * after a change.
 */
#include "ui/widgets/tab_strip.h"

#include "i18n.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/labels.h"
#include "ui/widgets/menus.h"
#include "ui/widgets/outside_text.h"
#include "ui/widgets/paint.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace nv {

namespace {

// The 2 px are the top margin of the row's layout, so a tab covers pixels 2 to 33 of the 34.
constexpr int ROW_HEIGHT = ViewTab::HEIGHT + 2;
constexpr int INDICATOR_HEIGHT = 2;

// The outline of a face rounded at the top only.
QPainterPath top_round_path(const QRectF& r, qreal radius)
{
    QPainterPath path;
    path.moveTo(r.bottomLeft());
    path.lineTo(r.left(), r.top() + radius);
    // Qt counts angles counterclockwise from three o'clock, so a sweep of -90 from 180 runs from
    // the left side up to the top. The path is never closed, so a stroke of it leaves the bottom
    // edge open.
    path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
    path.lineTo(r.right() - radius, r.top());
    path.arcTo(QRectF(r.right() - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
    path.lineTo(r.bottomRight());
    return path;
}

ChromeButton* icon_button(const char* icon, QWidget* parent)
{
    auto* button = new ChromeButton(QStringLiteral("normal"), parent);
    button->set_icon_name(QString::fromLatin1(icon));
    button->set_icon_mode(true);
    return button;
}

}  // namespace

// ---- ViewTab -----------------------------------------------------------------

ViewTab::ViewTab(const QString& name, bool closable, QWidget* parent)
    : QFrame(parent),
      name_(name),
      closable_(closable),
      label_(new ElideLabel(this)),
      close_btn_(new ChromeButton(QStringLiteral("normal"), this)),
      editor_(new QLineEdit(this))
{
    label_->setFont(chrome_font(14));
    label_->set_full(name);
    // The name is a child widget and receives the double click itself, so the tab has to watch it.
    label_->installEventFilter(this);
    label_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(tokens().fg.name()));

    close_btn_->set_icon_name(QStringLiteral("x"));
    close_btn_->set_quiet(true);
    close_btn_->setFixedSize(16, 16);
    close_btn_->setVisible(closable);

    editor_->setFixedHeight(24);
    editor_->hide();

    auto* layout = new QHBoxLayout(this);
    // The bottom margin keeps the children clear of the bar that the strip lays over the tab's
    // last pixels.
    layout->setContentsMargins(8, 0, 8, INDICATOR_HEIGHT);
    layout->setSpacing(4);
    layout->addWidget(label_, 1);
    layout->addWidget(close_btn_, 0, Qt::AlignVCenter);
    layout->addWidget(editor_, 1);

    setFixedHeight(HEIGHT);
    setMinimumWidth(MIN_WIDTH);
    setMaximumWidth(MAX_WIDTH);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setToolTip(plain_tooltip(name));
}

void ViewTab::set_selected(bool selected)
{
    selected_ = selected;
    update();
}

QSize ViewTab::sizeHint() const
{
    const int text = QFontMetrics(label_->font()).horizontalAdvance(name_);
    // 16 is the two side margins, and 20 the close button with its spacing. A closable tab with 60
    // px of text asks for 96; 200 px of text would need 236 and is held at 160, where the label
    // has to elide.
    const int width = 16 + text + (closable_ ? 20 : 0);
    return {std::clamp(width, MIN_WIDTH, MAX_WIDTH), HEIGHT};
}

bool ViewTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == label_ && event->type() == QEvent::MouseButtonDblClick) {
        Q_EMIT rename_requested();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void ViewTab::enterEvent(QEnterEvent* event)
{
    QFrame::enterEvent(event);
    hovered_ = true;
    update();
}

void ViewTab::leaveEvent(QEvent* event)
{
    QFrame::leaveEvent(event);
    hovered_ = false;
    update();
}

void ViewTab::mousePressEvent(QMouseEvent* event)
{
    QFrame::mousePressEvent(event);
    // QFrame leaves a press ignored, which would send it on to the row behind. The button is not
    // checked, so a right press that reaches the tab selects it too.
    event->accept();
    Q_EMIT pressed();
}

void ViewTab::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    Q_EMIT menu_requested(event->globalPos());
}

void ViewTab::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF face(rect());
    if (selected_)
        paint_top_round(painter, face, tokens().selected, 6);
    else if (hovered_)
        paint_top_round(painter, face, tokens().hover, 6);
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(tokens().focus, 2));
        painter.setBrush(Qt::NoBrush);
        // A 2 px pen reaches 1 px to either side of its path, so the path is inset by 1, and its
        // radius is 5 rather than 6 to stay parallel to the face.
        painter.drawPath(top_round_path(face.adjusted(1, 1, -1, -1), 5));
    }
}

// ---- TabStrip ----------------------------------------------------------------

TabStrip::TabStrip(QWidget* parent)
    : QWidget(parent),
      rename_label_(nv::tr(QStringLiteral("zh"), QStringLiteral("rename_window"))),
      log_label_(nv::tr(QStringLiteral("zh"), QStringLiteral("menu_window_log"))),
      close_label_(nv::tr(QStringLiteral("zh"), QStringLiteral("close"))),
      close_tip_(close_label_),
      left_btn_(icon_button("chevron-left", this)),
      right_btn_(icon_button("chevron-right", this)),
      new_btn_(icon_button("plus", this)),
      scroll_(new QScrollArea(this)),
      row_(new QWidget),
      row_layout_(new QHBoxLayout(row_)),
      indicator_(new QWidget(row_))
{
    setObjectName(QStringLiteral("tabStrip"));
    setAttribute(Qt::WA_StyledBackground);
    setAutoFillBackground(true);
    setFixedHeight(HEIGHT);

    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip sets the row's size itself in update_overflow.
    scroll_->setWidgetResizable(false);
    row_layout_->setContentsMargins(0, 2, 0, 0);
    row_layout_->setSpacing(SPACING);
    // The stretch stays the last item, as tabs are inserted at their index before it, and it holds
    // them to the left when the row is wider than they are.
    row_layout_->addStretch(1);
    row_->resize(0, ROW_HEIGHT);
    scroll_->setWidget(row_);
    // Comes after setWidget because it also changes the area's widget.
    clear_scroll_viewport(scroll_, QStringLiteral("tabViewport"));

    // The bar is a child of the row but not in its layout: it scrolls with the tabs and is placed
    // by hand.
    indicator_->setAttribute(Qt::WA_StyledBackground);
    indicator_->hide();

    left_btn_->hide();
    right_btn_->hide();
    QScrollBar* bar = scroll_->horizontalScrollBar();
    connect(left_btn_, &ChromeButton::clicked, this, [bar] { bar->setValue(bar->value() - SCROLL_STEP); });
    connect(right_btn_, &ChromeButton::clicked, this, [bar] { bar->setValue(bar->value() + SCROLL_STEP); });

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 12, 0);
    layout->setSpacing(SPACING);
    layout->addWidget(left_btn_);
    layout->addWidget(scroll_, 1);
    layout->addWidget(right_btn_);
    layout->addWidget(new_btn_);
    restyle();
}

void TabStrip::set_model(const QStringList& names, int current, const QList<bool>& closable,
                         const QStringList& colors)
{
    names_ = names;
    closable_ = closable;
    colors_ = colors;
    // With 3 names a current of 7 becomes 2. An empty list is handled apart, since clamp must not
    // get an upper bound of -1.
    current_ = names_.isEmpty() ? 0 : std::clamp(current, 0, count() - 1);

    retire_tabs();
    for (int i = 0; i < count(); ++i)
        tabs_.append(make_tab(i));

    place_indicator();
    overflow_soon();
}

void TabStrip::retire_tabs()
{
    // This may run inside a signal of one of these tabs (its editor's Return,
    // its close button's click): they are cut off and hidden now, and freed
    // only once that signal has returned. A rename ends without its handler.
    edited_ = -1;
    for (ViewTab* old : std::as_const(tabs_)) {
        // Hiding an editor that has the focus sends it a FocusOut, which no longer reaches the
        // strip once the filter is gone.
        old->editor()->removeEventFilter(this);
        disconnect(old, nullptr, this, nullptr);
        disconnect(old->editor(), nullptr, this, nullptr);
        disconnect(old->close_btn(), nullptr, this, nullptr);
        row_layout_->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    tabs_.clear();
}

ViewTab* TabStrip::make_tab(int i)
{
    const bool closable = i < closable_.size() ? closable_[i] : true;
    auto* tab = new ViewTab(names_[i], closable, row_);
    tab->close_btn()->setToolTip(plain_tooltip(close_tip_));
    tab->set_selected(i == current_);
    tab->editor()->installEventFilter(this);
    // The handlers keep the index by value. It stays right because tabs are only replaced all
    // together, never added or removed singly.
    connect(tab, &ViewTab::pressed, this, [this, i] { setCurrentIndex(i); });
    connect(tab, &ViewTab::rename_requested, this, [this, i] { start_rename(i); });
    connect(tab, &ViewTab::menu_requested, this, [this, i](const QPoint& pos) { open_menu(i, pos); });
    connect(tab->editor(), &QLineEdit::returnPressed, this, [this, i] { commit_rename(i); });
    connect(tab->close_btn(), &ChromeButton::clicked, this, [this, i] { Q_EMIT closeRequested(i); });
    row_layout_->insertWidget(i, tab);
    // A child added to a parent that is already visible stays hidden until it is shown.
    tab->show();
    return tab;
}

void TabStrip::setCurrentIndex(int index)
{
    if (tabs_.isEmpty())
        return;
    index = std::clamp(index, 0, count() - 1);
    const bool changed = index != current_;
    current_ = index;
    for (int i = 0; i < tabs_.size(); ++i)
        tabs_[i]->set_selected(i == current_);
    place_indicator();
    reveal_current();
    // Emitted last, when the strip's state is complete, because a receiver may hand in a new
    // model. Choosing the current tab again emits nothing but still scrolls it into view.
    if (changed)
        Q_EMIT currentChanged(index);
}

void TabStrip::set_menu_labels(const QString& rename, const QString& close, const QString& close_tip,
                               const QString& log)
{
    rename_label_ = rename;
    close_label_ = close;
    close_tip_ = close_tip;
    if (!log.isEmpty())
        log_label_ = log;
    for (ViewTab* tab : std::as_const(tabs_))
        tab->close_btn()->setToolTip(plain_tooltip(close_tip_));
}

void TabStrip::start_rename(int index)
{
    if (index < 0 || index >= tabs_.size())
        return;
    setCurrentIndex(index);
    // Set before the editor gets the focus, since eventFilter knows the editor by this index.
    edited_ = index;
    ViewTab* tab = tabs_[index];
    tab->label()->hide();
    tab->close_btn()->hide();
    QLineEdit* editor = tab->editor();
    // Clears the error look that a refused name may have left on this editor.
    editor->setStyleSheet({});
    editor->setToolTip({});
    editor->setText(tab->name());
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
}

// Closes the editor without storing its text, so cancelling is just this call, and the label still
// shows the old name.
void TabStrip::end_rename()
{
    const int index = edited_;
    edited_ = -1;
    if (index < 0 || index >= tabs_.size())
        return;
    ViewTab* tab = tabs_[index];
    // The editor loses the focus as it hides; edited_ is already cleared, so
    // that ends nothing a second time.
    tab->editor()->hide();
    tab->label()->show();
    tab->close_btn()->setVisible(tab->closable());
    tab->updateGeometry();
    overflow_soon();
}

void TabStrip::commit_rename(int index)
{
    if (index < 0 || index >= tabs_.size())
        return;
    // Read first and closed before the handler runs, because the handler may replace the tabs.
    // Without a handler the typed name is dropped.
    const QString text = tabs_[index]->editor()->text();
    end_rename();
    if (!rename_)
        return;
    const QString error = rename_(index, text);
    // The handler may have rebuilt the strip: look the tab up afresh.
    if (error.isEmpty() || index >= tabs_.size())
        return;
    // Reopening puts the current name back in the editor and clears its style, so the error has to
    // be set afterwards.
    start_rename(index);
    QLineEdit* editor = tabs_[index]->editor();
    editor->setToolTip(plain_tooltip(error));
    editor->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: none; "
                                         "border-bottom: 2px solid %3; }")
                              .arg(tokens().field.name(), tokens().fg.name(), tokens().error.name()));
}

bool TabStrip::eventFilter(QObject* watched, QEvent* event)
{
    const bool is_edited = edited_ >= 0 && edited_ < tabs_.size() && watched == tabs_[edited_]->editor();
    if (is_edited && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        end_rename();
        return true;
    }
    // Losing the focus cancels, as only Return commits. The event still goes on to the editor,
    // whereas Escape is used up above.
    if (is_edited && event->type() == QEvent::FocusOut)
        end_rename();
    return QWidget::eventFilter(watched, event);
}

RoundedMenu* TabStrip::make_menu(int index)
{
    auto* menu = new RoundedMenu(this);
    menu->setMinimumWidth(160);
    menu->addAction(rename_label_, [this, index] { start_rename(index); });
    menu->addAction(log_label_, [this, index] { Q_EMIT logRequested(index); });
    if (index >= 0 && index < tabs_.size() && tabs_[index]->closable())
        menu->addAction(close_label_, [this, index] { Q_EMIT closeRequested(index); });
    return menu;
}

void TabStrip::open_menu(int index, const QPoint& global_pos)
{
    // The menu is made with the strip as its parent, so without this owner each opened menu would
    // live as long as the strip.
    std::unique_ptr<RoundedMenu> menu(make_menu(index));
    menu->exec(global_pos);
}

void TabStrip::place_indicator()
{
    if (tabs_.isEmpty()) {
        indicator_->hide();
        return;
    }
    const QRect face = tabs_[current_]->geometry();
    // QRect::bottom() is y + height - 1. A tab at y 2 with height 32 has bottom 33, so the bar
    // starts at 32 and covers the tab's last two pixels.
    indicator_->setGeometry(face.x(), face.bottom() + 1 - INDICATOR_HEIGHT, face.width(), INDICATOR_HEIGHT);
    indicator_->show();
    // Tabs made after the bar would otherwise be stacked above it.
    indicator_->raise();
}

void TabStrip::reveal_current()
{
    if (!tabs_.isEmpty())
        scroll_->ensureWidgetVisible(tabs_[current_], 8, 0);
}

// Waits for the event loop, so changes of visibility and size hints made by the caller are
// complete. Each pass computes everything anew, so several queued ones do no harm.
void TabStrip::overflow_soon() { QTimer::singleShot(0, this, &TabStrip::update_overflow); }

void TabStrip::update_overflow()
{
    const int port = scroll_->viewport()->width();
    int width = 8;
    for (const ViewTab* tab : std::as_const(tabs_))
        width += tab->sizeHint().width() + SPACING;
    // Three tabs of 96 need 8 + 3 * 100 = 308. In a viewport of 250 the row becomes 308 and the
    // buttons show; in one of 400 it becomes 400.
    width = std::max(width, port);
    row_->setMinimumWidth(width);
    row_->resize(width, ROW_HEIGHT);
    // Applies the layout now, because the bar and the scrolling below read the tabs' geometry.
    row_layout_->activate();

    const QScrollBar* bar = scroll_->horizontalScrollBar();
    // Up to 2 px too much is tolerated, and a single tab does not count by its width, but a scroll
    // bar with any range shows the buttons regardless.
    const bool overflows = (width - port > 2 && tabs_.size() > 1) || bar->maximum() > bar->minimum();
    left_btn_->setVisible(overflows);
    right_btn_->setVisible(overflows);
    place_indicator();
    if (overflows)
        reveal_current();
}

void TabStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    update_overflow();
}

void TabStrip::restyle()
{
    indicator_->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 0;").arg(tokens().primary.name()));
    left_btn_->restyle();
    right_btn_->restyle();
    new_btn_->restyle();
    // The label's colour is fixed in its style sheet and has to be written again, while the tab's
    // face reads the theme at each paint and needs only a repaint.
    for (ViewTab* tab : std::as_const(tabs_)) {
        tab->label()->setStyleSheet(
            QStringLiteral("color: %1; background: transparent;").arg(tokens().fg.name()));
        tab->close_btn()->restyle();
        tab->update();
    }
}

}  // namespace nv
