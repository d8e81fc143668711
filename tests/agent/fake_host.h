#pragma once
// A host over a serial state of its own that does nothing by itself: no
// window, no link, no write, a save that only counts. Tests derive from it
// and script the calls they look at; the capture holder is always theirs.

#include "agent/agent_host.h"
#include "workspace/document.h"

namespace nv {

class QuietHost : public AgentHost {
public:
    HostState& state() override { return host; }
    AgentRecorder* recorder() const override { return recording; }
    bool is_background() const override { return true; }
    Json fields_of(const Session& session) const override { return config_fields(session); }
    std::optional<OpResult> apply_session_fields(const QString&, const Json&) override
    {
        return std::nullopt;
    }
    void toggle_connect(const QString&) override {}
    void _disconnect(const QString&) override {}
    SendOutcome queue_send(const QString&, const QString&, const QString&, bool, bool, bool) override
    {
        return {};
    }
    void on_select_session(const QString& sid) override { host.ws.select_session(sid); }
    QStringList save_workspace() override
    {
        ++saves;
        return {};
    }
    bool isVisible() const override { return false; }
    bool isMinimized() const override { return false; }
    bool isActiveWindow() const override { return false; }
    void showNormal() override {}
    void raise() override {}
    void activateWindow() override {}
    void close() override {}

    HostState host;
    AgentRecorder* recording = nullptr;
    int saves = 0;
};

}  // namespace nv
