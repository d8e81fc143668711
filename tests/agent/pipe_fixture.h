#pragma once
// A private runtime folder, a shared data folder and agent services on the
// test's own event loop, with helpers that run blocking clients on a thread
// while the loop serves them.

#include "agent/agent_pipe.h"
#include "instance_env.h"
#include "mcp/mcp_tool_table.h"
#include "pipe/agent_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <future>
#include <memory>
#include <vector>

namespace nv {

class PipeFixture : public InstanceTest {
protected:
    void TearDown() override { services.clear(); }

    // Starts an agent service for "main" or a numbered instance.
    void run_instance(const QString& id, std::unique_ptr<CommandExecutor> controller)
    {
        const QString folder = id == u"main" ? shared_home()
                                             : shared_home() + QStringLiteral("/instances/") + id;
        QDir().mkpath(folder);
        services.push_back(std::make_unique<AgentService>(&host, std::move(controller), folder));
    }

    // Runs `work` on a thread while this thread serves the event loop.
    template <class Work>
    auto serve_while(Work work)
    {
        auto result = std::async(std::launch::async, work);
        while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return result.get();
    }

    // Calls a tool with its arguments completed, as the server would.
    Json call_tool(const mcp::Tool& tool, const Json& args)
    {
        auto outcome = serve_while([&] {
            auto completed = mcp::ToolTable::complete_arguments(tool, args);
            mcp::ToolCall call;
            return std::holds_alternative<Json>(completed)
                       ? mcp::ToolTable::call(tool, std::get<Json>(completed), call)
                       : completed;
        });
        if (const auto* failure = std::get_if<mcp::ToolFailure>(&outcome))
            return Json{{"framework_error", failure->message}};
        return std::get<Json>(outcome);
    }

    // The data folder of "main", under which the numbered instances live.
    QString shared_home() const { return env.home.path(); }

    QObject host;
    std::vector<std::unique_ptr<AgentService>> services;
};

}  // namespace nv
