/*
 * Checks the forwarding tools end to end: a tool looked up by name is called with JSON arguments,
 * the request reaches a running instance, and a recording executor echoes it back. The echo lets a
 * test read which command name and argument object arrived, and a shared counter shows whether a
 * request was sent at all. Tools are registered in SetUp, while the tests choose their instances,
 * so an instance has to be running before a call expects an answer from it.
 */
#include "agent/pipe_fixture.h"
#include "mcp/mcp_tools.h"

namespace nv::mcp {
namespace {

// Answers every command with what it was asked, and counts the requests.
class RecordingController : public CommandExecutor {
public:
    explicit RecordingController(std::atomic<int>& count) : _count(count) {}
    // The extra status fields are fixed so that one reply can serve a plain echo as well as the
    // tools that build on the status, such as the instance listing.
    Json execute(const Json& command, const Json& args) override
    {
        ++_count;
        return {{"ok", true},
                {"command", command},
                {"args", args},
                {"process_id", 1},
                {"run_mode", "background"},
                {"visible", false},
                {"sessions", Json::array()}};
    }

private:
    std::atomic<int>& _count;
};

class McpTools : public PipeFixture {
protected:
    void SetUp() override
    {
        PipeFixture::SetUp();
        for (const Tool& tool : forwarding_tools())
            tools.add(tool);
    }
    void run_instance(const QString& id)
    {
        PipeFixture::run_instance(id, std::make_unique<RecordingController>(requests));
    }
    Json call(const std::string& name, const Json& args)
    {
        const Tool* tool = tools.find(name);
        EXPECT_NE(tool, nullptr) << name;
        return call_tool(*tool, args);
    }

    ToolTable tools;
    std::atomic<int> requests{0};
};

TEST_F(McpTools, InstanceIdsAreCheckedBeforeAnyRequest)
{
    run_instance(QStringLiteral("main"));
    // 1 and 1000 are refused although they are numbers, and 02, +5 and the one with a leading
    // space although they could be parsed as such; other tests accept 3, 7 and 12.
    for (const char* bad : {"1", "1000", "02", "+5", " 7", "abc", ""}) {
        const Json answer = call("app_status", {{"instance_id", bad}});
        EXPECT_EQ(answer, Json::parse(R"({"ok": false, "error": "invalid_instance_id"})")) << bad;
    }
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(call("app_status", {{"instance_id", "main"}})["instance_id"], "main");
    EXPECT_EQ(call("app_status", Json::object())["instance_id"], "main");
    // The seven refusals sent nothing, so the two valid calls account for the whole count.
    EXPECT_EQ(requests, 2);
}

TEST_F(McpTools, ArgumentsAreForwardedUnderTheCommandsNames)
{
    run_instance(QStringLiteral("main"));
    const Json ports = call("list_ports", {{"fresh_probe", true}});
    EXPECT_EQ(ports["command"], "ports");
    EXPECT_EQ(ports["args"], Json::parse(R"({"fresh": true})"));
    const Json created = call("create_session", {{"name", "板子"}, {"port", "/dev/ttyUSB0"}});
    // Comparing the dumped line also pins the key order and the defaults filled in for arguments
    // the caller left out.
    EXPECT_EQ(dump_line(created["args"]),
              R"({"name": "板子", "port": "/dev/ttyUSB0", "baud": 115200, "data_bits": 8, "parity": "none", )"
              R"("stop_bits": 1, "flow": "none", "rts": true, "dtr": true})");
    const Json read = call("read_events", {{"after_id", 5}});
    EXPECT_EQ(dump_line(read["args"]),
              R"({"after_id": 5, "limit": 100, "session_id": null, "direction": null, "epoch": null})");
    EXPECT_EQ(call("get_send_status", {{"operation_id", "x"}})["command"], "send_status");
}

TEST_F(McpTools, NumberedInstancesAreReachedButNeverStarted)
{
    run_instance(QStringLiteral("3"));
    const Json three = call("app_status", {{"instance_id", "3"}});
    EXPECT_EQ(three["ok"], true);
    EXPECT_EQ(three["instance_id"], "3");
    EXPECT_EQ(call("app_status", {{"instance_id", "7"}}),
              Json::parse(R"({"ok": false, "error": "instance_not_running", "instance_id": "7"})"));
    // Main is down while instance 3 runs: nothing is started, the agent must choose.
    const Json may_start = call("app_status", Json::object());
    EXPECT_EQ(may_start["error"], "target_selection_required");
    EXPECT_EQ(may_start["message"], "主实例未运行；请先调用 list_instances 并指定 instance_id");
    EXPECT_EQ(call("get_capture_status", Json::object())["error"], "instance_not_running");
}

TEST_F(McpTools, ListInstancesAndDiagnosis)
{
    run_instance(QStringLiteral("main"));
    run_instance(QStringLiteral("12"));
    run_instance(QStringLiteral("4"));
    // This folder has no number for a name and must not show up, so the size stays 3.
    QDir().mkpath(shared_home() + QStringLiteral("/instances/notanumber"));
    const Json listed = call("list_instances", Json::object());
    ASSERT_EQ(listed["instances"].size(), 3u);
    // Folders are taken in text order of their names.
    EXPECT_EQ(listed["instances"][0]["instance_id"], "main");
    // 12 comes before 4 because the text comparison is decided by the first character, 1 before 4;
    // main is put ahead of the numbered ones.
    EXPECT_EQ(listed["instances"][1]["instance_id"], "12");
    EXPECT_EQ(listed["instances"][2]["instance_id"], "4");
    EXPECT_EQ(
        dump_line(listed["instances"][1]),
        R"({"instance_id": "12", "process_id": 1, "run_mode": "background", "visible": false, "sessions": []})");
    const Json diagnosis = call("diagnose_environment", Json::object());
    EXPECT_EQ(diagnosis["ok"], true);
    EXPECT_EQ(diagnosis["app"]["command"], "status");
    EXPECT_TRUE(diagnosis["desktop"].contains("same_desktop_user"));
}

}  // namespace
}  // namespace nv::mcp
