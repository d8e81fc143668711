#pragma once
// The window side of the send dock: what the dock asks of the window, served
// from the window's state, engine and agent side. Only the window's own
// sources include this.

#include "ui/send/send_dock.h"
#include "ui/window/main_window.h"

namespace nv {

class MainWindow::SendSide : public SendHost {
public:
    SendSide(MainWindow& window, const SendParts& parts, const SendFrame& frame);

    Workspace& send_workspace() override { return _window._state.ws; }
    QString lang() const override { return _window._state.lang; }
    SendOutcome queue_send(const QString& sid, const QString& text, const QString& mode, bool history,
                           bool require_selected, bool exact_hex) override;
    void _sync_repeat(const QString& sid) override { _window._engine->_sync_repeat(sid); }
    void _stop_repeat(const QString& sid, bool clear) override { _window._engine->_stop_repeat(sid, clear); }
    std::optional<SeriesProgress> _agent_fixed_task(const QString& sid) const override;
    void show_banner(const QString& text) override { _window.show_banner(text); }
    void show_toast(const QString& text, bool compact) override { _window.show_toast(text, compact); }
    void save_soon() override { _window.save_soon(); }
    void fit_send_column() override;
    void _update_status() override;
    void close_string_menus() override;
    void editor_escape_changed(const QString& sid, bool escape) override;
    void editor_append_changed(const QString& sid, const QString& append) override;

    SendDock dock;

private:
    MainWindow& _window;
};

}  // namespace nv
