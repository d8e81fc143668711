#pragma once
// The headless runtime end to end: real port processes (the built program)
// on a socat pseudo-terminal pair whose port the listing shows, the tick on
// the test's event loop, and the agent side the test puts behind the
// runtime's pipe service, as the entry does.

#include "agent/agent_pipe.h"
#include "agent/agent_runtime.h"
#include "capture/capture_read.h"
#include "instance_env.h"
#include "serial/socat_pair.h"

#include <QFile>
#include <QHash>

#include <memory>

namespace nv {

class RuntimeFixture : public InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        pair = std::make_unique<SocatPair>();
        env.set("KELDRIN_EXTRA_PORTS", QFile::encodeName(pair->port));
        runtime = std::make_unique<AgentRuntime>(make_window);
        runtime->engine().make_worker = [](const PortConfig& cfg) {
            return std::make_unique<SerialProcessWorker>(cfg, QStringLiteral(NV_PROGRAM_DIR "/Norvane"));
        };
    }

    void TearDown() override
    {
        if (runtime)
            runtime->close();
        service.reset();
        runtime.reset();
        pair.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Puts `agent_side` behind the runtime's pipe service, as the entry does.
    template <class Agent>
    void serve(std::unique_ptr<Agent> agent_side)
    {
        Agent& agent = *agent_side;
        service = std::make_unique<AgentService>(runtime.get(), std::move(agent_side), env.home.path());
        runtime->serve_agents(*service, agent);
    }

    // The bytes a capture file holds, by event kind ("rx", "tx").
    static QHash<QString, QByteArray> captured_bytes(const QString& path)
    {
        CaptureReader reader(path);
        QHash<QString, QByteArray> bytes;
        RowStream rows = reader.rows();
        while (const std::optional<CaptureRow> row = rows.next())
            bytes[row->kind] += row->data;
        return bytes;
    }

    WindowFactory make_window;  // none: the runtime is headless only
    std::unique_ptr<SocatPair> pair;
    std::unique_ptr<AgentRuntime> runtime;
    std::unique_ptr<AgentService> service;
};

}  // namespace nv
