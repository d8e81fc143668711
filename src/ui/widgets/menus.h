#pragma once
// Pop-up menus that fade in and have rounded, anti-aliased corners.

#include "i18n.h"

#include <QList>
#include <QMenu>
#include <QPropertyAnimation>

#include <functional>

namespace nv {

class DialogClip;

// A menu that fades in over MED each time it shows and closes without a fade.
class FadeMenu : public QMenu {
    Q_OBJECT
public:
    explicit FadeMenu(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPropertyAnimation fade_;
};

// The frameless rounded menu, styled by the menu rules of the application
// style sheet. Entry texts show literally: "&" makes no mnemonic.
class RoundedMenu : public FadeMenu {
    Q_OBJECT
public:
    explicit RoundedMenu(QWidget* parent = nullptr);

    // Hides QMenu's overloads, which would read "&" as a mnemonic.
    QAction* addAction(const QString& text, std::function<void()> slot = {});

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    DialogClip* clip_;
};

// The localised edit menu of the reader and the send box. An entry's
// shortcut works while the menu has the keyboard.
class EditorMenu : public FadeMenu {
    Q_OBJECT
public:
    EditorMenu(QWidget* parent, const QString& lang);

    // An entry with the text of `key` (its placeholders filled from
    // `values`), the tinted icon, the enabled state and, when not empty, the
    // shortcut ("Ctrl+C").
    QAction* add_command(const QString& key, const QString& icon_name, std::function<void()> action,
                         bool enabled = true, const QString& shortcut = {}, const TextArgs& values = {});

    const QString& lang() const { return lang_; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Command {
        QAction* action;
        QString icon_name;
    };

    QAction* shortcut_action(const QKeyEvent* event) const;
    void rebuild_icons();
    void restyle();

    QString lang_;
    QList<Command> commands_;
    bool watching_screen_ = false;
};

}  // namespace nv
