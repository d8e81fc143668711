#pragma once
// A window stand-in for the capture control and the review windows: a
// workspace with sessions, capture sources for the connected ones, and
// everything shown or asked for kept in order. Capture files go to a
// temporary folder.

#include "agent/fake_recorder.h"
#include "capture/capture_write.h"
#include "capture/plain_source.h"
#include "ui/capture/capture_ui.h"
#include "ui/widgets/dialogs.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QHash>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

namespace nv::test {

class CaptureHostStub : public QWidget, public CaptureHost, public ScrimHost {
public:
    CaptureHostStub()
    {
        resize(900, 600);
        ws.prefs.capture_dir = folder.path();
    }

    // A connected session with a capture source; `connected` false leaves it idle.
    Session& add_session(const QString& sid, const QString& name, const QString& port, bool connected = true)
    {
        Session session;
        session.id = sid;
        session.name = name;
        session.port = port;
        session.link_state = connected ? QStringLiteral("connected") : QStringLiteral("idle");
        ws.sessions.push_back(session);
        if (connected)
            sources.insert(sid, std::make_shared<PlainSource>());
        return ws.sessions.back();
    }
    void disconnect(const QString& sid)
    {
        ws.session(sid)->link_state = QStringLiteral("idle");
        sources.remove(sid);
    }
    QString file(const QString& name) const { return QDir(folder.path()).filePath(name); }

    // CaptureHost.
    QWidget* capture_window() override { return this; }
    QString lang() const override { return language; }
    Workspace& workspace() override { return ws; }
    std::shared_ptr<CaptureSource> capture_source(const QString& sid) override { return sources.value(sid); }
    void save_soon() override { ++saves; }
    void show_banner(const QString& text) override { banners.append(text); }
    void show_toast(const QString& text, bool) override { toasts.append(text); }
    void _fit_top_bar() override { ++fits; }
    QWidget* top_more() const override { return more; }
    QString font_family() const override { return QStringLiteral("monospace"); }
    AgentRecorder* recorder() const override { return agent; }

    // ScrimHost.
    void show_scrim() override { ++scrims; }
    void hide_scrim() override { --scrims; }

    QTemporaryDir folder;
    Workspace ws;
    QString language = QStringLiteral("en");
    QHash<QString, std::shared_ptr<PlainSource>> sources;
    QStringList banners;
    QStringList toasts;
    int saves = 0;
    int fits = 0;
    int scrims = 0;
    QWidget* more = nullptr;
    FakeRecorder* agent = nullptr;
};

}  // namespace nv::test
