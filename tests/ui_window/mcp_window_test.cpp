// An agent's client drives the instance while its window is open: NorvaneMCP
// speaks JSON-RPC on its standard streams and forwards over the instance's
// pipe to the window, which shows what went both ways in its reader.
#include "clock.h"
#include "json_form.h"
#include "text_rules.h"
#include "ui/widgets/direction_reader.h"
#include "window_fixture.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace nv {
namespace {

class McpWithWindow : public WindowFixture {
protected:
    void TearDown() override
    {
        if (mcp.state() != QProcess::NotRunning) {
            mcp.closeWriteChannel();
            if (!mcp.waitForFinished(5000))
                mcp.kill();
            mcp.waitForFinished(5000);
        }
        WindowFixture::TearDown();
    }

    void start_mcp()
    {
        mcp.setProgram(QStringLiteral(NV_PROGRAM_DIR "/NorvaneMCP"));
        mcp.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        mcp.start();
        ASSERT_TRUE(mcp.waitForStarted(5000)) << mcp.errorString().toStdString();
        request("initialize", {{"protocolVersion", "2025-06-18"},
                               {"capabilities", Json::object()},
                               {"clientInfo", {{"name", "window-test"}, {"version", "1"}}}});
        write({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    }

    // A tool's answer, parsed from its one text content; null when none came.
    Json tool(const char* name, const Json& args = Json::object())
    {
        const Json reply = request("tools/call", {{"name", name}, {"arguments", args}});
        const Json& content = reply["result"]["content"];
        if (!content.is_array() || content.empty())
            return nullptr;
        return Json::parse(content[0].value("text", std::string()), nullptr, false);
    }

    // Sends a request and serves the window's loop, which answers the pipe,
    // until its response comes.
    Json request(const char* method, const Json& params)
    {
        const int id = ++_last_id;
        write({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
        Json reply;
        serve_until(
            [&] {
                while (mcp.canReadLine()) {
                    Json line = Json::parse(mcp.readLine().toStdString(), nullptr, false);
                    if (line.value("id", Json()) == id) {
                        reply = std::move(line);
                        return true;
                    }
                }
                return false;
            },
            30);
        return reply;
    }

    void write(const Json& message)
    {
        mcp.write(QByteArray::fromStdString(message.dump()) + '\n');
        mcp.waitForBytesWritten(5000);
    }

    QString reader_text() const { return tree().reader->toPlainText(); }

    QProcess mcp;
    int _last_id = 0;
};

TEST_F(McpWithWindow, ThePeersBytesAndTheAgentsSendsShowInTheOpenWindowsReader)
{
    MainWindow& shown = show();
    start_mcp();

    const Json status = tool("app_status");
    ASSERT_TRUE(status.is_object()) << status.dump();
    EXPECT_EQ(status["run_mode"], "gui_attached") << status.dump();
    EXPECT_EQ(status["visible"], true) << status.dump();

    const Json made = tool("create_session", {{"name", "board"}, {"port", utf8(pair->port)}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    const std::string sid = made["session_id"].get<std::string>();
    const Json connected = tool("connect_session", {{"session_id", sid}});
    ASSERT_EQ(connected["ok"], true) << connected.dump();
    ASSERT_TRUE(serve_until([&] { return shown.state().ws.session(from_utf8(sid))->connected(); }));

    pair->write("temperature 21.5\r\n");
    EXPECT_TRUE(serve_until([&] { return reader_text().contains(u"temperature 21.5"); }))
        << reader_text().toStdString();

    const Json sent = tool("send_input", {{"session_id", sid}, {"text", "read sensor"}});
    ASSERT_EQ(sent["ok"], true) << sent.dump();
    EXPECT_EQ(pair->read(13), "read sensor\r\n");  // with the session's line ending
    EXPECT_TRUE(serve_until([&] { return reader_text().contains(u"read sensor"); }))
        << reader_text().toStdString();

    // The agent reads the same records the window shows, each way once.
    const Json records = tool("read_records", {{"session_id", sid}});
    ASSERT_EQ(records["ok"], true) << records.dump();
    int rx = 0;
    int tx = 0;
    for (const Json& record : records["records"]) {
        rx += record["direction"] == "rx" && record.dump().find("temperature 21.5") != std::string::npos;
        tx += record["direction"] == "tx" && record.dump().find("read sensor") != std::string::npos;
    }
    EXPECT_EQ(rx, 1) << records.dump();
    EXPECT_EQ(tx, 1) << records.dump();
}

}  // namespace
}  // namespace nv
