#pragma once
// The view tools of the reader: hexadecimal view, auto-scroll, time stamps,
// hiding empty lines, clearing the current display window, exporting it to a
// text file, and finding text in the reader. Each acts on the window's
// current display window and marks the view for the next tick's redraw.
// GUI thread only.

#include <QPointer>
#include <QString>

class QAbstractButton;
class QLineEdit;
class QWidget;

namespace nv {

class DirectionReader;
class FocusFrame;
class ReaderPresenter;
class Workspace;
struct ViewWindow;

// What the view tools need of the main window.
class ReaderHost {
public:
    virtual ~ReaderHost() = default;

    // The display window shown in the reader, or null.
    virtual ViewWindow* current_view() = 0;
    virtual QString lang() const = 0;
    // The reader is synced at the next tick.
    virtual void mark_view_dirty() = 0;
    // The four tool check boxes re-read from the current window, without signals.
    virtual void sync_view_controls() = 0;
    virtual void save_soon() = 0;
    // The status strip's byte counts.
    virtual void update_status() = 0;
    virtual void show_banner(const QString& text) = 0;
    virtual void show_toast(const QString& text, bool compact) = 0;
    // The system's save-file dialog over the window; empty when cancelled.
    virtual QString ask_save_path(const QString& title, const QString& filter) = 0;
};

// The tool-row widgets the tools read and answer through. Any may be null in
// a window without them; the tools then skip what they would do with it.
struct ReaderToolWidgets {
    QPointer<QLineEdit> find_edit;
    QPointer<FocusFrame> find_frame;
    QPointer<QAbstractButton> hex_box;
    QPointer<QWidget> export_btn;
};

class ReaderTools {
public:
    ReaderTools(ReaderHost& host, Workspace& ws, DirectionReader& reader, ReaderPresenter& presenter,
                ReaderToolWidgets widgets = {});

    void set_widgets(const ReaderToolWidgets& widgets) { _widgets = widgets; }
    const ReaderToolWidgets& widgets() const { return _widgets; }

    void on_hex(bool checked);
    // Hex view the other way round from its check box.
    void toggle_hex();
    void on_autoscroll(bool checked);
    void on_show_time(bool checked);
    void on_hide_empty(bool checked);
    void clear_current();
    // Asks for a file and writes the current window's text export to it. The
    // file is replaced only once the whole text is written: a failure leaves
    // what was there and says why in the banner.
    void export_current();
    // Finds the find field's text in the reader, wrapping round once.
    void find_text(bool backward);

    // Writes the text to the path as a whole; an empty result on success,
    // else the system's reason.
    static QString write_export(const QString& path, const QString& text);

private:
    // Sets one flag of the current window and redraws it in full.
    void set_view_flag(bool ViewWindow::*flag, bool checked, bool sync_controls);
    void _set_find_alert(bool active);

    ReaderHost& _host;
    Workspace& _ws;
    DirectionReader& _reader;
    ReaderPresenter& _presenter;
    ReaderToolWidgets _widgets;
};

}  // namespace nv
