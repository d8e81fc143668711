#pragma once
// The send dock: ties the body of send_stack.h to the selected session. It
// keeps the session's draft, input mode, escape and line-ending settings and
// repeat in step with what the dock shows, sends through the host and shows
// every refusal in place. GUI thread only.

#include "agent/send_outcome.h"
#include "ui/send/send_stack.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace nv {

class Workspace;
struct Session;

// The widgets around the body that the window builds with the dock.
struct SendFrame {
    QWidget* panel = nullptr;  // the dock itself, opened and closed by height
    QLabel* error = nullptr;   // the refusal shown in place
    QWidget* series_row = nullptr;
    QLabel* series_label = nullptr;
    QPushButton* series_stop = nullptr;
};

// What the dock needs of its window.
class SendHost {
public:
    virtual ~SendHost() = default;

    virtual Workspace& send_workspace() = 0;
    virtual QString lang() const = 0;
    // Never throws: a refusal is a false outcome with a readable message.
    virtual SendOutcome queue_send(const QString& sid, const QString& text, const QString& mode,
                                   bool history = false, bool require_selected = true,
                                   bool exact_hex = false) = 0;
    // The worker repeats the session's draft as its settings say, or stops.
    virtual void _sync_repeat(const QString& sid) = 0;
    virtual void _stop_repeat(const QString& sid, bool clear) = 0;
    // The agent's fixed-cadence series running or cancelling on the session.
    virtual std::optional<SeriesProgress> _agent_fixed_task(const QString& sid) const = 0;
    virtual void show_banner(const QString& text) = 0;
    virtual void show_toast(const QString& text, bool compact = false) = 0;
    virtual void save_soon() = 0;
    // Lays out the column and the input after a change of texts or the note.
    virtual void fit_send_column() = 0;
    // Refreshes the status strip, which also re-targets the dock.
    virtual void _update_status() = 0;
    virtual void close_string_menus() = 0;
    // The session editor follows the dock while it shows this session.
    virtual void editor_escape_changed(const QString& sid, bool escape) = 0;
    virtual void editor_append_changed(const QString& sid, const QString& append) = 0;
};

class SendDock : public QObject {
    Q_OBJECT

public:
    SendDock(SendHost& host, const SendParts& parts, const SendFrame& frame, QObject* parent = nullptr);

    const SendParts& parts() const { return _parts; }
    const SendFrame& frame() const { return _frame; }
    const std::optional<QString>& panel_sid() const { return _panel_sid; }
    bool append_open() const { return _append_open; }
    QVariantAnimation* append_anim() const { return _append_anim; }
    QVariantAnimation* send_anim() const { return _send_anim; }

    // Connects the body's signals to the operations below. The window turns
    // the input's keys into send_from_input, history_up and history_down.
    void wire();
    // Texts of the current language, then the refreshes that follow them.
    void retranslate();
    // Colours of the current theme.
    void restyle();

    void _load_send_panel(bool force, bool animate = true);
    void _capture_draft();
    void on_draft();
    void _set_send_open(bool opening, bool animate);
    void _on_append_width(int value);
    void _apply_escape_ui(bool collapsed, bool animate);
    void _mark_input_mode(const QString& mode);
    void set_input_mode(const QString& mode);
    void on_escape(bool checked);
    void on_append();
    void _fill_append();
    void send_from_input(bool history = true);
    void send_macro_item(qsizetype group_index, qsizetype item_index);
    void _report_macro_block(const QString& message);
    bool _transmit(const QString& sid, const QString& text, const QString& mode, bool history);
    void on_repeat_toggled(bool checked);
    void on_repeat_interval(int value);
    void _sync_repeat_note(const std::optional<QString>& sid);
    void history_up();
    void history_down();
    QString _target_status(const Session& session) const;
    void _sync_send_target();
    void _sync_send_target(const Session* session);

private:
    Session* _selected() const;
    // The selected session when it may send.
    Session* _sendable() const;
    Session* _panel_session() const;
    void _show_error(const QString& message);
    void _hide_error();
    void _set_input_text(const QString& text);
    void _show_history(const std::optional<QString>& text);
    // Re-applies the repeat and shows why one was cleared; `known_error` is
    // the draft's error when the caller has it already.
    void _resync_repeat(const Session& session, std::optional<QString> known_error = std::nullopt);
    // The error of the bytes the draft stands for, empty when they build.
    QString _draft_error(const Session& session) const;

    SendHost& _host;
    SendParts _parts;
    SendFrame _frame;
    std::optional<QString> _panel_sid;
    bool _append_open = true;
    QVariantAnimation* _append_anim;
    QVariantAnimation* _send_anim;
};

}  // namespace nv
