// NorvaneMCP as an agent's client runs it: JSON-RPC lines on its standard
// input and output.

#include "../agent/instance_env.h"
#include "clock.h"
#include "file_support.h"
#include "json_form.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

// Runs the real program as a child process held in `mcp`. A test sets its environment variables,
// calls start() for the handshake, then pairs each send() with an answer() for the same id.
class McpProgram : public InstanceTest {
protected:
    void TearDown() override
    {
        if (mcp.state() != QProcess::NotRunning) {
            mcp.kill();
            mcp.waitForFinished(5000);
        }
    }

    void start()
    {
        mcp.setProgram(QStringLiteral(NV_PROGRAM_DIR "/NorvaneMCP"));
        // The environment is copied here, so a variable that a test changes after start() does not
        // reach the program.
        mcp.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        mcp.start();
        ASSERT_TRUE(mcp.waitForStarted(5000)) << mcp.errorString().toStdString();
        send({{"jsonrpc", "2.0"},
              {"id", 1},
              {"method", "initialize"},
              {"params",
               {{"protocolVersion", "2025-06-18"},
                {"capabilities", Json::object()},
                {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}});
        // The handshake is sequential: the initialized notification goes out only after request 1
        // has its response.
        ASSERT_FALSE(answer(1, 15).is_null());
        send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    }

    void send(const Json& message)
    {
        // dump() without an indent escapes line breaks inside strings, so the added newline is the
        // only one and ends the message.
        mcp.write(QByteArray::fromStdString(message.dump()) + '\n');
        mcp.waitForBytesWritten(5000);
    }

    // The response with this id; null when none came in time.
    Json answer(int id, double wait_s)
    {
        const double deadline = monotonic_seconds() + wait_s;
        while (monotonic_seconds() < deadline) {
            // Lines already buffered are used up before waiting, since waitForReadyRead() reports
            // only new data. Lines with another id are dropped, so answers must be asked for in
            // the order they arrive.
            while (mcp.canReadLine()) {
                const Json line = Json::parse(mcp.readLine().toStdString(), nullptr, false);
                if (line.value("id", Json()) == id)
                    return line;
            }
            // Short waits let the deadline be checked again about every 100 ms.
            mcp.waitForReadyRead(100);
        }
        return nullptr;
    }

    QProcess mcp;
};

TEST_F(McpProgram, AnInstanceThatEndsAtOnceIsReportedWithItsStatusAndErrors)
{
    // The data folder cannot be made: the started instance ends with exit code 1.
    put_file(QDir(env.home.path()).filePath(QStringLiteral("file")), "x");
    // The parent of this folder is the regular file just written, so no directory can be made
    // below it.
    const QString home = QDir(env.home.path()).filePath(QStringLiteral("file/data"));
    env.set("KELDRIN_HOME", QFile::encodeName(home));
    env.set("KELDRIN_SHARED_HOME", QFile::encodeName(home));
    start();

    const double asked = monotonic_seconds();
    send({{"jsonrpc", "2.0"},
          {"id", 2},
          {"method", "tools/call"},
          {"params", {{"name", "app_status"}, {"arguments", Json::object()}}}});
    // The 30 s limit is wider than the 10 s checked below, so a late reply is told apart from a
    // missing one.
    const Json reply = answer(2, 30);
    ASSERT_FALSE(reply.is_null()) << "no answer";
    EXPECT_LT(monotonic_seconds() - asked, 10) << "waited out the start";
    const std::string text = reply.dump();
    EXPECT_NE(text.find("app_unavailable"), std::string::npos) << text;
    EXPECT_NE(text.find("退出码 1"), std::string::npos) << text;
    EXPECT_NE(text.find("cannot create the folder"), std::string::npos) << text;
}

}  // namespace
}  // namespace nv
