#pragma once
// The two forms that the session page holds: the settings of one serial
// session (everything but its repeat, which the send dock edits) and the log
// file settings of one display window. Both are reused for every opening:
// filled from the model, read back as plain values. They validate nothing;
// the editor shows the workspace's refusal on the bound row through
// set_error. GUI thread only.

#include "json_form.h"
#include "ui/forms/session_page.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace nv {

class ChromeButton;
class FormLine;
class SessionChoice;
class SessionDialog;
class SessionField;
class SessionHeading;
class SessionMark;
class ValueRow;
struct ViewWindow;

// One listed port: its state is "free", "busy", "ours", "unknown", or any
// other text for a state that is not shown.
struct PortEntry {
    QString device;
    QString description;
    QString state;
};

struct WindowEntry {
    QString id;
    QString name;
};

// The set_error key of the row that shows a refused save: the first missing
// field for "missing", else the row of the error code, else the name row.
QString error_row_key(const QString& code, const QString& extra);

// Opens a folder chooser with a title at a start folder; empty when cancelled.
using FolderPicker = std::function<QString(QWidget* parent, const QString& title, const QString& start)>;
FolderPicker system_folder_picker();

class SessionForm : public QWidget, public MountedForm {
    Q_OBJECT

public:
    explicit SessionForm(const QString& lang, QWidget* parent = nullptr);
    ~SessionForm() override;

    void retranslate(const QString& lang);
    // Fills every control from a session field dictionary (missing keys take
    // the defaults), the port and window lists and the link state.
    void load(const Json& fields, const QList<PortEntry>& ports, const QList<WindowEntry>& windows,
              bool connected);
    // Refill a list; without keep the current value stays selected.
    void set_ports(const QList<PortEntry>& ports, const std::optional<QString>& keep = std::nullopt);
    void set_windows(const QList<WindowEntry>& windows, const std::optional<QString>& keep = std::nullopt);
    void set_logging(bool logging);
    void set_draft(bool draft);
    void set_connected(bool connected);
    // The 32 fields the form edits, read from the controls.
    Json values() const;
    // A key that no row is bound to marks the name row.
    void set_error(const QString& key, const QString& message);
    void clear_errors();
    void restyle();
    // Selects the item whose data is value, else the first one.
    static void _select(SessionChoice* choice, const QVariant& value);
    // Shows and notes rows as the current choices call for.
    void _sync_visibility();

    void sync_columns(int content_width) override;
    std::optional<QList<QWidget*>> focus_widgets() const override;
    int content_height() const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The row that holds a control, or null.
    FormLine* row_of(const QWidget* control) const;
    const QList<SessionHeading*>& headings() const { return _headings; }
    const QList<FormLine*>& rows() const { return _rows; }

    // The colour a palette colour is shown in; the window follows its canvas.
    std::function<QString(const QString&)> color_for = [](const QString& color) { return color; };
    FolderPicker pick_folder = system_folder_picker();

    QString lang;

    SessionField* name;
    SessionChoice* color;
    SessionChoice* name_display;
    SessionChoice* port;
    ChromeButton* refresh_btn;
    SessionChoice* baud;
    SessionChoice* data_bits;
    SessionChoice* parity;
    SessionChoice* stop_bits;
    SessionChoice* flow;
    SessionMark* rts;
    SessionMark* dtr;
    SessionChoice* codec;
    SessionChoice* line_mode;
    SessionMark* frame_blank;
    SessionMark* idle;
    SessionField* idle_ms;
    SessionMark* escape;
    SessionChoice* append;
    SessionChoice* window_choice;
    SessionMark* send_enabled;
    SessionMark* invisible;
    SessionMark* ansi;
    SessionField* mark_rx;
    SessionField* mark_tx;
    ChromeButton* log_start;
    ChromeButton* log_stop;
    SessionField* log_dir;
    ChromeButton* browse;
    SessionField* log_pattern;
    SessionChoice* log_mode;
    SessionMark* log_auto;
    SessionMark* log_prompt;
    SessionChoice* log_codec;
    SessionMark* log_time;
    SessionMark* log_ansi;

    // The controls a live link holds fixed, in the model's order.
    QList<QWidget*> electrical;

    // What an error note keeps: one per bound row, shared by its keys.
    struct ErrorHolder {
        QString message;
        bool shown = false;
    };
    QHash<QString, ErrorHolder*> _errors;
    QHash<const ErrorHolder*, FormLine*> _error_rows;

    bool _connected = false;
    bool _draft = false;
    bool _logging = false;
    bool _syncing = false;

Q_SIGNALS:
    void refresh_requested();
    void log_start_requested();
    void log_stop_requested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Labelled {
        FormLine* row;
        const char* key;
    };

    SessionHeading* _heading(const char* key, bool gap);
    ValueRow* _value_row(QWidget* control, const char* key, bool wide = false);
    FormLine* _check_row(SessionMark* mark, const char* key);
    void _bind(FormLine* row, std::initializer_list<const char*> keys);
    void _build();
    void _connect();
    void _set_info_notes();
    void _sync_log_buttons();
    void _on_browse();
    SessionDialog* _page() const;

    QVBoxLayout* _column;
    QList<SessionHeading*> _headings;
    QList<const char*> _heading_keys;
    QList<FormLine*> _rows;
    QList<FormLine*> _electrical_rows;
    QList<Labelled> _labelled;
    QList<QWidget*> _focus_list;
    // The last listed ports, whose state words follow the language.
    QList<PortEntry> _ports;
    std::vector<std::unique_ptr<ErrorHolder>> _holders;
    SessionHeading* _electrical_heading = nullptr;
    ValueRow* _line_row = nullptr;
    ValueRow* _log_codec_row = nullptr;
    ValueRow* _pattern_row = nullptr;
};

// What the window log form reads back; the pattern is never empty.
struct WindowLogValues {
    QString dir;
    QString pattern;
    QString mode;
    QString codec;
};

class WindowLogForm : public QWidget, public MountedForm {
    Q_OBJECT

public:
    explicit WindowLogForm(const QString& lang, QWidget* parent = nullptr);

    void retranslate(const QString& lang);
    void load(const ViewWindow& window);
    WindowLogValues values() const;
    void set_logging(bool logging);

    void sync_columns(int content_width) override;
    std::optional<QList<QWidget*>> focus_widgets() const override;
    int content_height() const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    FormLine* row_of(const QWidget* control) const;
    const QList<SessionHeading*>& headings() const { return _headings; }
    const QList<FormLine*>& rows() const { return _rows; }

    FolderPicker pick_folder = system_folder_picker();

    QString lang;

    ChromeButton* log_start;
    ChromeButton* log_stop;
    SessionField* log_dir;
    ChromeButton* browse;
    SessionField* log_pattern;
    SessionChoice* log_mode;
    SessionChoice* log_codec;

    bool _syncing = false;

Q_SIGNALS:
    void start_requested();
    void stop_requested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _on_browse();

    QVBoxLayout* _column;
    SessionHeading* _heading;
    QList<SessionHeading*> _headings;
    QList<FormLine*> _rows;
    ValueRow* _dir_row;
    ValueRow* _pattern_row;
    ValueRow* _mode_row;
    ValueRow* _codec_row;
};

}  // namespace nv
