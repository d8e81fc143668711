// The NorvaneMCP program itself: it ends when its client closes the input,
// also while a call still waits for an instance that does not answer.

#include "agent/instance_env.h"
#include "pipe/pipe_protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace nv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A socket where the instance's pipe is that takes connections into its
// backlog and never answers them.
class SilentInstance {
public:
    explicit SilentInstance(const QString& path)
    {
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        std::memcpy(address.sun_path, name.constData(),
                    std::min<size_t>(name.size(), sizeof address.sun_path - 1));
        bound = _fd >= 0 && ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                && ::listen(_fd, 8) == 0;
    }
    ~SilentInstance() { ::close(_fd); }
    // True once a client connected, within `timeout`.
    bool connected(std::chrono::milliseconds timeout) const
    {
        pollfd waiting{_fd, POLLIN, 0};
        return ::poll(&waiting, 1, static_cast<int>(timeout.count())) == 1;
    }
    bool bound = false;

private:
    int _fd = -1;
};

// NorvaneMCP with pipes on its standard input and output.
class McpProgram {
public:
    McpProgram()
    {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string program = NV_PROGRAM_DIR "/NorvaneMCP";
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        _in = in[1];
        _out = out[0];
    }
    ~McpProgram()
    {
        close_input();
        if (_pid > 0 && !ended(0ms)) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
        ::close(_out);
    }

    bool started() const { return _pid > 0; }
    void send(const std::string& line) const
    {
        const std::string message = line + "\n";
        EXPECT_EQ(::write(_in, message.data(), message.size()), static_cast<ssize_t>(message.size()));
    }
    void close_input()
    {
        if (_in >= 0)
            ::close(_in);
        _in = -1;
    }
    // True when the program ended within `timeout`; its exit status in `status`.
    bool ended(std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            if (_reaped || ::waitpid(_pid, &status, WNOHANG) == _pid)
                return _reaped = true;
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
    }
    int status = 0;

private:
    pid_t _pid = -1;
    int _in = -1;
    int _out = -1;
    bool _reaped = false;
};

class McpProgramTest : public InstanceTest {};

TEST_F(McpProgramTest, EndsWhenItsInputEndsWhileACallStillWaits)
{
    // The pipe client waits 10 s for a reply that never comes.
    const SilentInstance instance(socket_path(server_name(env.home.path())));
    ASSERT_TRUE(instance.bound);
    McpProgram program;
    ASSERT_TRUE(program.started());
    program.send(
        R"({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "test", "version": "1"}}})");
    program.send(R"({"jsonrpc": "2.0", "method": "notifications/initialized"})");
    program.send(
        R"({"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": "app_status", "arguments": {}}})");
    ASSERT_TRUE(instance.connected(20s)) << "the call reached the instance";

    const auto closed = Clock::now();
    program.close_input();
    ASSERT_TRUE(program.ended(20s));
    EXPECT_LT(Clock::now() - closed, 5s) << "ended without waiting for the reply";
    EXPECT_TRUE(WIFEXITED(program.status) && WEXITSTATUS(program.status) == 0) << program.status;
}

}  // namespace
}  // namespace nv
