/*
 * Builds pop-up menus that fade in through their window opacity and sit in translucent, frameless
 * windows so that rounded corners can show. One kind lays a clip widget over its entries and
 * leaves styling to the application; the other carries its own style sheet, clears its corners
 * while painting and handles shortcuts itself. Entry texts pass through menu_text(), and callbacks
 * hang on the action's triggered signal, so mouse and keyboard take the same path.
 */
#include "ui/widgets/menus.h"

#include "ui/appearance/fonts.h"
#include "ui/appearance/icons.h"
#include "ui/appearance/motion.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/outside_text.h"

#include <QKeyEvent>
#include <QPainter>
#include <QWindow>

namespace nv {

// ---- FadeMenu ----------------------------------------------------------------

FadeMenu::FadeMenu(QWidget* parent) : QMenu(parent), fade_(this, "windowOpacity", this)
{
    fade_.setDuration(MED);
}

void FadeMenu::showEvent(QShowEvent* event)
{
    QMenu::showEvent(event);
    play_property(&fade_, 0.0, 1.0, MED, curve_enter(),
                  [this](const QVariant& value) { setWindowOpacity(value.toReal()); });
}

// ---- RoundedMenu -------------------------------------------------------------

namespace {

// Called from the constructors, before the menu is first shown, since changing window flags hides
// a visible widget. Without the translucent background the area outside the rounded corners would
// be filled.
void make_translucent(QMenu* menu)
{
    menu->setWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    menu->setAttribute(Qt::WA_TranslucentBackground);
}

}  // namespace

RoundedMenu::RoundedMenu(QWidget* parent) : FadeMenu(parent)
{
    make_translucent(this);
    clip_ = new DialogClip(this);
}

QAction* RoundedMenu::addAction(const QString& text, std::function<void()> slot)
{
    QAction* action = QMenu::addAction(menu_text(text));
    // An empty function is not connected, because calling one would throw; such an entry is left
    // for the caller to connect.
    if (slot)
        connect(action, &QAction::triggered, this, [slot = std::move(slot)] { slot(); });
    return action;
}

void RoundedMenu::resizeEvent(QResizeEvent* event)
{
    FadeMenu::resizeEvent(event);
    clip_->setGeometry(rect());
    clip_->raise();
}

// Fits the clip here as well as in resizeEvent(), since a menu can show again at an unchanged size
// and entries may have been added since the clip was last raised.
void RoundedMenu::showEvent(QShowEvent* event)
{
    clip_->setGeometry(rect());
    clip_->raise();
    FadeMenu::showEvent(event);
}

// ---- EditorMenu --------------------------------------------------------------

EditorMenu::EditorMenu(QWidget* parent, const QString& lang) : FadeMenu(parent), lang_(lang)
{
    make_translucent(this);
    setObjectName(QStringLiteral("editorContextMenu"));
    restyle();
}

void EditorMenu::restyle()
{
    // One arg() call fills all placeholders in a single pass, so a value that itself contains a
    // percent sign and digit is not replaced again. The line colour, %3, serves both the border
    // and the separators.
    setStyleSheet(QStringLiteral("QMenu#editorContextMenu { background: %1; color: %2; border: 1px solid %3; "
                                 "border-radius: 8px; padding: 4px 12px; font-family: %4; font-size: 14px; }"
                                 "QMenu#editorContextMenu::item { padding: 0px 12px; min-height: 32px; "
                                 "border-radius: 6px; background: transparent; }"
                                 "QMenu#editorContextMenu::item:selected { background: %5; }"
                                 "QMenu#editorContextMenu::item:disabled { color: %6; }"
                                 "QMenu#editorContextMenu::separator { height: 1px; background: %3; "
                                 "margin: 4px 8px; }")
                      .arg(tokens().raised.name(), tokens().fg.name(), tokens().line.name(),
                           chrome_css_family(), tokens().hover.name(), tokens().faint.name()));
}

QAction* EditorMenu::add_command(const QString& key, const QString& icon_name, std::function<void()> action,
                                 bool enabled, const QString& shortcut, const TextArgs& values)
{
    QAction* entry = QMenu::addAction(menu_text(nv::tr(lang_, key, values)));
    // The text key travels in the action's data, so an entry can be recognised whatever the
    // language of its text.
    entry->setData(key);
    entry->setEnabled(enabled);
    if (!shortcut.isEmpty()) {
        entry->setShortcut(QKeySequence(shortcut));
        // Limits the shortcut to the menu's own focus, so that it does not compete with the same
        // keys in the window behind. The key itself is handled in keyPressEvent().
        entry->setShortcutContext(Qt::WidgetShortcut);
    }
    if (action)
        connect(entry, &QAction::triggered, this, [action = std::move(action)] { action(); });
    commands_.append({entry, icon_name});
    rebuild_icons();
    return entry;
}

// Redraws the icons of all commands added so far, with the current theme colours and the menu's
// current pixel ratio. It runs after each addition, on each show and on a screen change.
void EditorMenu::rebuild_icons()
{
    const qreal ratio = devicePixelRatioF();
    const QString fg = tokens().fg.name();
    const QString faint = tokens().faint.name();
    for (const Command& command : std::as_const(commands_)) {
        QIcon icon = tinted_icon(command.icon_name, fg, 16, ratio);
        // Supplies the disabled picture explicitly; otherwise Qt would derive a greyed one from
        // the normal icon and miss the theme's faint colour.
        icon.addPixmap(tinted_pixmap(command.icon_name, faint, 16, ratio), QIcon::Disabled);
        command.action->setIcon(icon);
    }
}

void EditorMenu::showEvent(QShowEvent* event)
{
    rebuild_icons();
    // The native window may not exist before the menu is shown, so the connection waits until
    // here. The flag keeps repeated shows from connecting again and rebuilding the icons several
    // times per move.
    if (!watching_screen_ && windowHandle()) {
        // A move to a screen of another scale needs sharp icons again.
        watching_screen_ = true;
        connect(windowHandle(), &QWindow::screenChanged, this, &EditorMenu::rebuild_icons);
    }
    FadeMenu::showEvent(event);
}

// Returns the first action whose shortcut equals the pressed key with its modifiers, enabled or
// not; the caller checks the state. Actions without a shortcut are skipped.
QAction* EditorMenu::shortcut_action(const QKeyEvent* event) const
{
    const QKeySequence pressed(event->keyCombination());
    for (QAction* action : actions()) {
        if (!action->shortcut().isEmpty() && action->shortcut() == pressed)
            return action;
    }
    return nullptr;
}

bool EditorMenu::event(QEvent* event)
{
    // Keep our shortcuts from the application's shortcut map so that a
    // disabled entry swallows its key instead of letting it pass.
    if (event->type() == QEvent::ShortcutOverride && shortcut_action(static_cast<QKeyEvent*>(event))) {
        // Accepting the override makes Qt deliver the key as an ordinary key press, which then
        // reaches keyPressEvent().
        event->accept();
        return true;
    }
    return FadeMenu::event(event);
}

void EditorMenu::keyPressEvent(QKeyEvent* event)
{
    QAction* action = shortcut_action(event);
    if (!action) {
        FadeMenu::keyPressEvent(event);
        return;
    }
    event->accept();
    // The event is already accepted, so a disabled entry uses up its key and the menu stays open.
    if (!action->isEnabled())
        return;
    // Closes first, so that the command runs without the pop-up still holding the keyboard and
    // mouse.
    close();
    action->trigger();
}

void EditorMenu::paintEvent(QPaintEvent* event)
{
    // The base class paints first; in the other order its background would cover the cleared
    // corners again.
    FadeMenu::paintEvent(event);
    QPainter painter(this);
    clear_outside_corners(painter, rect(), DialogClip::RADIUS);
}

}  // namespace nv
