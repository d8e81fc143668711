#pragma once
// The display-window tabs above the reader. The strip owns no windows: its
// owner hands it the names after every change and decides renames.

#include <QFrame>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLineEdit;
class QScrollArea;

namespace nv {

class ChromeButton;
class ElideLabel;
class RoundedMenu;

// Called with a tab's index and the typed name when a rename is committed:
// empty when the rename was applied (the handler then rebuilds the strip
// itself), else the error text to show on the reopened editor.
using RenameHandler = std::function<QString(int index, const QString& text)>;

// One tab: an elided name, a close button when closable and an editor that
// shows only while renaming.
class ViewTab : public QFrame {
    Q_OBJECT
public:
    static constexpr int MIN_WIDTH = 72;
    static constexpr int MAX_WIDTH = 160;
    static constexpr int HEIGHT = 32;

    ViewTab(const QString& name, bool closable, QWidget* parent = nullptr);

    const QString& name() const { return name_; }
    bool closable() const { return closable_; }
    bool selected() const { return selected_; }
    void set_selected(bool selected);

    ElideLabel* label() const { return label_; }
    ChromeButton* close_btn() const { return close_btn_; }
    QLineEdit* editor() const { return editor_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void pressed();
    void rename_requested();
    void menu_requested(const QPoint& global_pos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    bool closable_;
    bool selected_ = false;
    bool hovered_ = false;
    ElideLabel* label_;
    ChromeButton* close_btn_;
    QLineEdit* editor_;
};

class TabStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int HEIGHT = 40;
    static constexpr int SPACING = 4;
    static constexpr int SCROLL_STEP = 120;

    explicit TabStrip(QWidget* parent = nullptr);

    int count() const { return static_cast<int>(names_.size()); }
    int currentIndex() const { return current_; }
    // The index of the tab being renamed, -1 while none is.
    int edited() const { return edited_; }
    const QStringList& colors() const { return colors_; }

    // Rebuilds every tab from the model; emits nothing. A missing closable
    // flag means closable. Safe to call from a tab's own signals.
    void set_model(const QStringList& names, int current, const QList<bool>& closable,
                   const QStringList& colors);
    void setCurrentIndex(int index);
    void set_rename_handler(RenameHandler handler) { rename_ = std::move(handler); }
    // An empty log label keeps the previous one.
    void set_menu_labels(const QString& rename, const QString& close, const QString& close_tip,
                         const QString& log = {});
    void start_rename(int index);
    // The context menu of a tab, owned by the caller.
    RoundedMenu* make_menu(int index);
    void restyle();

    ViewTab* tab(int index) const { return tabs_.value(index); }
    QScrollArea* scroll() const { return scroll_; }
    QWidget* indicator() const { return indicator_; }
    ChromeButton* new_btn() const { return new_btn_; }
    ChromeButton* left_btn() const { return left_btn_; }
    ChromeButton* right_btn() const { return right_btn_; }

Q_SIGNALS:
    void currentChanged(int index);
    void closeRequested(int index);
    void logRequested(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void retire_tabs();
    ViewTab* make_tab(int index);
    void end_rename();
    void commit_rename(int index);
    void open_menu(int index, const QPoint& global_pos);
    void place_indicator();
    void reveal_current();
    void update_overflow();
    void overflow_soon();

    QStringList names_;
    QList<bool> closable_;
    QStringList colors_;
    int current_ = 0;
    int edited_ = -1;
    RenameHandler rename_;
    QString rename_label_;
    QString log_label_;
    QString close_label_;
    QString close_tip_;

    QList<ViewTab*> tabs_;
    ChromeButton* left_btn_;
    ChromeButton* right_btn_;
    ChromeButton* new_btn_;
    QScrollArea* scroll_;
    QWidget* row_;
    QHBoxLayout* row_layout_;
    QWidget* indicator_;
};

}  // namespace nv
