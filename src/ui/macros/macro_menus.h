#pragma once
// The controller of the docked two-level string menu: level 1 lists the
// string groups, level 2 the strings of the open group. It keeps both levels
// in step with the workspace and their search texts, sizes them from their
// labels and the stored widths, widens the window by the panel's span (and
// gives it back on closing), turns edge drags into widths, window moves and
// stored preferences, runs the edit dialog and hands a clicked string to the
// window for sending. GUI thread only.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace nv {

class ChromeButton;
class MacroEditDialog;
class MacroMenu;
class Workspace;
struct MacroEdit;
struct OpResult;

// What the string menus need of the main window.
class MacroHost {
public:
    // The window itself: its screen, geometry and frame; the edit dialog's parent.
    virtual QWidget* macro_window() = 0;
    // Parent of both levels, seated at the window's right edge.
    virtual QWidget* macro_host() const = 0;
    // The 1 px rule between the levels.
    virtual QWidget* macro_rule() const = 0;
    // The send dock: the menu opens and stays open only while it is visible.
    virtual QWidget* send_panel() const = 0;
    virtual QWidget* reader_host() const = 0;
    // The send dock's checkable macro button; null while there is none.
    virtual ChromeButton* macro_btn() const = 0;
    virtual QString lang() const = 0;
    virtual Workspace& macro_workspace() = 0;
    // The window is resizing itself for the panel.
    virtual bool macro_adjusting() const = 0;
    // Widens or narrows the window for a new span and seats the host;
    // returns the span now applied.
    virtual int accommodate_macro_span(int change, int span, bool hold_window) = 0;
    // During a drag of the panel's outer left edge: the window's width at the
    // press plus the distance.
    virtual void nudge_window(int distance) = 0;
    // Sends a string of a group to the selected session.
    virtual void send_macro_item(int group_index, int item_index) = 0;
    virtual void fit_send_column() = 0;
    // Saves now; failures are the window's to report.
    virtual QStringList save_workspace() = 0;

    virtual ~MacroHost() = default;
};

// The widths and window geometry at the press of an edge drag.
struct MacroGesture {
    int groups = 0;   // width of level 1
    int strings = 0;  // width of level 2, 0 while it is hidden
    bool open2 = false;
    int reader = 0;    // width of the reader host, at least 0
    int window = 0;    // width of the window's client area
    int window_x = 0;  // x of the client area on the screen
    int pad_l = 0;     // left frame thickness
    int pad_r = 0;     // right frame thickness
};

class MacroMenus : public QObject {
    Q_OBJECT

public:
    // Builds both levels hidden inside the host's macro_host, and the edit
    // dialog; the window then lays out the levels around its rule.
    explicit MacroMenus(MacroHost& win, QObject* parent = nullptr);
    ~MacroMenus() override;

    MacroHost& win;
    MacroMenu* groups;
    MacroMenu* strings;
    MacroEditDialog* editor;

    // The macro button's click: opens level 1, or closes everything.
    void toggle();
    // Closes both levels; the window gets the width back after the fades.
    void close_all();
    // Level 2's close button.
    void close_strings();
    void sync_button();
    void retranslate();
    // Re-sizes the levels and re-applies the span.
    void place();
    // Rebuilds both levels' rows and chrome.
    void refresh();

    bool is_open() const { return _open; }
    std::optional<int> group_index() const { return _group_index; }
    // The span the window gives the panel now.
    int applied() const { return _applied; }
    // The state of a running edge drag, null outside one.
    const std::optional<MacroGesture>& gesture() const { return _gesture; }
    // The span the levels call for now.
    int span() const;

private:
    void _open_group(int index);
    void _send_item(int index);
    void _add_group();
    void _edit_group(int index);
    void _add_item();
    void _edit_item(int index);
    // Runs the dialog; `commit` writes a decision into the workspace.
    std::optional<MacroEdit> _run_editor(const QString& mode, const QString& name, const QString& body,
                                         const std::function<OpResult(const MacroEdit&)>& commit);
    // Saves and refreshes after an accepted edit; `sync` also syncs the button.
    void _after_edit(bool sync = true);
    void _fill_groups();
    void _fill_strings();
    void _size_groups();
    void _size_strings();
    void apply_span();
    void _sync_rule();
    void _begin_edge(MacroMenu* level);
    void _move_edge(MacroMenu* level, const QString& side, int distance);
    void _end_edge();
    void _set_width(MacroMenu* level, int width);
    bool _group_valid() const;
    // Runs apply_span once the last level still fading out has hidden.
    std::function<void()> _span_after_hide();

    bool _open = false;
    std::optional<int> _group_index;
    int _applied = 0;
    std::optional<MacroGesture> _gesture;
};

}  // namespace nv
