#pragma once
// The real Norvane program in a data folder and runtime folder of the test's
// own: starting it, asking it over the pipe and waiting for it to end. Every
// program still running when a test ends is killed.

#include "agent/agent_pipe.h"
#include "agent/instance_entry.h"
#include "clock.h"
#include "instance_env.h"
#include "pipe/agent_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace nv {

class ProgramFixture : public InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        env.unset("KELDRIN_INSTANCE_NUMBER");
        env.unset("NORVANE_TEST_IDLE_SECONDS");
    }

    void TearDown() override
    {
        for (const auto& process : programs) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        programs.clear();
    }

    // Starts Norvane with the test's environment plus `extra` (NAME=value).
    QProcess& start(const QStringList& arguments, const QStringList& extra = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& item : extra)
            environment.insert(item.section(u'=', 0, 0), item.section(u'=', 1));
        process->setProcessEnvironment(environment);
        process->setProgram(QStringLiteral(NV_PROGRAM_DIR "/Norvane"));
        process->setArguments(arguments);
        process->start();
        EXPECT_TRUE(process->waitForStarted(5000)) << process->errorString().toStdString();
        programs.push_back(std::move(process));
        return *programs.back();
    }

    // Starts a background instance and waits until it answers "status".
    QProcess& start_background(const QStringList& extra = {})
    {
        QProcess& process = start({QString::fromLatin1(BACKGROUND_ARG)}, extra);
        const std::optional<Json> status = wait_for_status();
        EXPECT_TRUE(status && status->value("ok", Json()) == true) << (status ? status->dump() : "no answer");
        return process;
    }

    // The answer of the instance of `folder` (the test's data folder when
    // empty), or nullopt when it cannot be reached.
    std::optional<Json> ask(const QString& command, const Json& args = Json::object(),
                            const QString& folder = {}) const
    {
        const QString target = folder.isEmpty() ? env.home.path() : folder;
        try {
            return AgentClient({.auto_start = false, .home = target, .instance_id = {}})
                .request(command, args);
        } catch (const ConnectionError&) {
            return std::nullopt;
        }
    }

    std::optional<Json> wait_for_status(double wait_s = 15, const QString& folder = {}) const
    {
        const double deadline = monotonic_seconds() + wait_s;
        do {
            if (auto status = ask(QStringLiteral("status"), Json::object(), folder))
                return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (monotonic_seconds() < deadline);
        return std::nullopt;
    }

    // Waits for the program to end, serving this thread's event loop meanwhile
    // (a test may run a service of its own); its exit code, or nullopt when
    // it is still running or was killed by a signal.
    static std::optional<int> wait_for_exit(QProcess& process, double wait_s = 15)
    {
        const double deadline = monotonic_seconds() + wait_s;
        while (process.state() != QProcess::NotRunning && monotonic_seconds() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            process.waitForFinished(5);
        }
        if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return process.exitCode();
    }

    QString path_in_home(const QString& name) const { return QDir(env.home.path()).filePath(name); }
    QString lock_path() const { return path_in_home(QString::fromLatin1(LOCK_FILE_NAME)); }
    QString pipe_path() const { return socket_path(server_name(env.home.path())); }

    std::vector<std::unique_ptr<QProcess>> programs;
};

}  // namespace nv
