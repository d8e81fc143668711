#pragma once
// A private runtime folder, a shared data folder and agent services on the
// test's own event loop, with helpers that run blocking clients on a thread
// while the loop serves them.

#include "agent/agent_pipe.h"
#include "agent/mcp_tool_table.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <future>
#include <memory>
#include <vector>

namespace nv {

class PipeFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "test_agent";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid() && shared.isValid());
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        qputenv("KELDRIN_HOME", shared.path().toLocal8Bit());
        qputenv("KELDRIN_SHARED_HOME", shared.path().toLocal8Bit());
    }
    void TearDown() override
    {
        services.clear();
        qunsetenv("KELDRIN_SHARED_HOME");
    }

    // Starts an agent service for "main" or a numbered instance.
    void run_instance(const QString& id, std::unique_ptr<CommandExecutor> controller)
    {
        const QString folder = id == u"main" ? shared.path() : shared.path() + QStringLiteral("/instances/") + id;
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
            return std::holds_alternative<Json>(completed) ? mcp::ToolTable::call(tool, std::get<Json>(completed), call)
                                                           : completed;
        });
        if (const auto* failure = std::get_if<mcp::ToolFailure>(&outcome))
            return Json{{"framework_error", failure->message}};
        return std::get<Json>(outcome);
    }

    QTemporaryDir runtime, shared;
    QObject host;
    std::vector<std::unique_ptr<AgentService>> services;
};

}  // namespace nv
