// Ten thousand malformed requests from parallel clients against a running
// background instance: each gets an error reply or a closed connection, and
// the instance still answers "status" afterwards.

#include "program_fixture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace nv {
namespace {

constexpr int REQUESTS = 10000;
constexpr int CLIENTS = 16;
constexpr int WAIT_S = 5;  // per read or write; a hang fails the request, not the test run

// What a malformed request must get back.
enum class Expect {
    error,    // one error reply line
    silence,  // the connection closed without a byte
    nothing,  // the client hangs up first; only the instance's survival counts
};

struct Malformed {
    std::string bytes;
    Expect expect = Expect::error;
    const char* code = nullptr;  // the error code, where only one is right
    bool half_close = false;     // shut the sending side after the bytes
};

using Random = std::mt19937;

int pick(Random& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

template <class T, std::size_t N>
const T& pick(Random& random, const T (&items)[N])
{
    return items[static_cast<std::size_t>(pick(random, 0, static_cast<int>(N) - 1))];
}

// Random bytes without a line feed.
std::string noise(Random& random, int length)
{
    std::string bytes(static_cast<std::size_t>(length), '\0');
    for (char& c : bytes) {
        c = static_cast<char>(pick(random, 0, 254));
        if (c == '\n')
            c = '\xff';
    }
    return bytes;
}

std::string repeated(const char* piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Well-formed lines whose command or arguments are wrong. None may do anything.
const char* const WRONG_TYPES[] = {
    R"({"command": 5})",
    R"({"command": null, "args": {}})",
    R"({"command": ["status"]})",
    R"({"command": "Status"})",
    R"({"command": "status", "args": [1]})",
    R"({"command": "status", "args": "x"})",
    R"({"command": "status", "args": 7})",
    R"({"command": "status", "args": {"fresh": true}})",
    R"({"command": "get_session_config", "args": {}})",
    R"({"command": "get_session_config", "args": {"session_id": 5}})",
    R"({"command": "read_events", "args": {"after_id": "abc"}})",
    R"({"command": "read_records", "args": {"limit": "abc"}})",
    R"({"command": "send", "args": {"session_id": [], "text": {}}})",
    R"({"command": "send_status", "args": {"operation_id": 12}})",
    R"({"command": "connect", "args": {"session_id": null}})",
    R"({"command": "disconnect", "args": {"session_id": true}})",
    R"({"command": "capture_stop", "args": {"extra": 1}})",
    R"({"command": "cancel_send_series", "args": {"task_id": 0}})",
    R"({"command": "focus", "args": {"session_id": ["a"]}})",
};

const char* const NOT_OBJECTS[] = {"[]", "[1, 2]", "\"status\"", "null", "true", "42", "1e999"};
const char* const BLANK_LINES[] = {"", " \t ", "\r"};
const char* const BAD_UTF8[] = {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf8\x88\x80\x80\x80"};
using namespace std::string_literals;  // the NUL bytes below are part of the text
const std::string BAD_BYTES[] = {
    "\xEF\xBB\xBF{\"command\": \"status\"}"s,
    "{\"command\": \"sta\0tus\"}"s,
    "{\"command\": \"status\"}\0"s,
    "{\"command\": \"status\""s,
    "{\"command\": \"status\",}"s,
    "{'command': 'status'}"s,
};
const char STATUS_LINE[] = R"({"command": "status", "args": {}})";

// One maker per kind of malformed request.
const std::function<Malformed(Random&)> MAKERS[] = {
    // Random bytes on a line of their own.
    [](Random& r) { return Malformed{noise(r, pick(r, 1, 256)) + '\n'}; },
    // Random bytes, no line feed, and the client leaves.
    [](Random& r) {
        return Malformed{noise(r, pick(r, 1, 256)), Expect::nothing};
    },
    // The start of a good request, then the client shuts its side: no line, no answer.
    [](Random& r) {
        return Malformed{
            std::string(STATUS_LINE, static_cast<std::size_t>(pick(r, 0, sizeof STATUS_LINE - 1))),
            Expect::silence, nullptr, true};
    },
    // A complete line and a half-closed connection still get their answer.
    [](Random&) {
        return Malformed{R"({"command": "no_such"})"
                         "\n",
                         Expect::error, "bad_command", true};
    },
    // More than the request limit, with or without a line feed at its end.
    [](Random& r) {
        std::string bytes(static_cast<std::size_t>(MAX_REQUEST_BYTES + pick(r, 1, 4096)), 'x');
        if (pick(r, 0, 1))
            bytes += '\n';
        return Malformed{bytes, Expect::error, "request_too_large"};
    },
    // Deep nesting: closed, inside the arguments, never closed.
    [](Random& r) {
        const int depth = pick(r, 200, 100000);
        return Malformed{repeated("[", depth) + repeated("]", depth) + '\n', Expect::error, "bad_request"};
    },
    [](Random& r) {
        const int depth = pick(r, 200, 100000);
        return Malformed{R"({"command": "status", "args": )" + repeated("[", depth) + repeated("]", depth)
                         + "}\n"};
    },
    [](Random& r) {
        return Malformed{repeated("{\"a\": ", pick(r, 200, 50000)) + '\n', Expect::error, "bad_request"};
    },
    [](Random& r) { return Malformed{std::string(pick(r, WRONG_TYPES)) + '\n'}; },
    [](Random& r) {
        std::string name;
        for (int i = pick(r, 1, 40); i > 0; --i)
            name += static_cast<char>(pick(r, 'a', 'z'));
        return Malformed{R"({"command": "x_)" + name
                             + R"(", "args": {}})"
                               "\n",
                         Expect::error, "bad_command"};
    },
    [](Random& r) {
        return Malformed{std::string(R"({"command": ")") + pick(r, BAD_UTF8) + "\"}\n", Expect::error,
                         "bad_request"};
    },
    [](Random& r) {
        return Malformed{std::string(pick(r, NOT_OBJECTS)) + '\n', Expect::error, "bad_request"};
    },
    [](Random& r) {
        return Malformed{std::string(pick(r, BLANK_LINES)) + '\n', Expect::error, "bad_request"};
    },
    [](Random& r) {
        return Malformed{pick(r, BAD_BYTES) + '\n', Expect::error, "bad_request"};
    },
    // Only the first line counts: the "shutdown" after it must be ignored.
    [](Random&) {
        return Malformed{R"({"command": "no_such"})"
                         "\n"
                         R"({"command": "shutdown", "args": {}})"
                         "\n",
                         Expect::error, "bad_command"};
    },
};

// Connects to the pipe with both directions timed out.
int connect_pipe(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval wait{WAIT_S, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends one request and checks what comes back; empty when it was right,
// else what went wrong.
std::string exchange(const std::string& path, const Malformed& request)
{
    const int fd = connect_pipe(path);
    if (fd < 0)
        return "cannot connect: " + std::string(std::strerror(errno));
    std::size_t sent = 0;
    while (sent < request.bytes.size()) {
        const ssize_t n = ::send(fd, request.bytes.data() + sent, request.bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;  // the server answered early (too large) and closed
        sent += static_cast<std::size_t>(n);
    }
    if (request.expect == Expect::nothing) {
        ::close(fd);
        return {};
    }
    if (request.half_close)
        ::shutdown(fd, SHUT_WR);
    std::string answer;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
        answer.append(chunk, static_cast<std::size_t>(n));
    const bool timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    ::close(fd);
    if (timed_out)
        return "no answer and no close within 5 s";
    if (request.expect == Expect::silence)
        return answer.empty() ? std::string() : "answered a request without a line: " + answer;
    if (answer.empty() || answer.back() != '\n' || answer.find('\n') != answer.size() - 1)
        return "not one answer line: " + answer.substr(0, 200);
    const Json reply = Json::parse(answer, nullptr, false);
    if (!reply.is_object() || reply.value("ok", Json()) != false || !reply.value("error", Json()).is_string())
        return "not an error reply: " + answer.substr(0, 200);
    if (request.code && reply["error"] != request.code)
        return "error " + reply["error"].dump() + " where \"" + request.code + "\" was due";
    return {};
}

class MalformedRequests : public ProgramFixture {};

TEST_F(MalformedRequests, AreRefusedAndTheInstanceStaysUp)
{
    const QProcess& program = start_background();
    const std::string path = pipe_path().toStdString();

    std::atomic<int> failures = 0;
    std::mutex mutex;
    std::vector<std::string> first_failures;
    const auto client = [&](int index) {
        Random random(static_cast<unsigned>(index) * 7919u + 17u);
        for (int i = index; i < REQUESTS; i += CLIENTS) {
            const std::size_t kind = static_cast<std::size_t>(i) % std::size(MAKERS);
            const Malformed request = MAKERS[kind](random);
            const std::string fault = exchange(path, request);
            if (fault.empty())
                continue;
            ++failures;
            const std::lock_guard<std::mutex> hold(mutex);
            if (first_failures.size() < 10)
                first_failures.push_back("request " + std::to_string(i) + " (kind " + std::to_string(kind)
                                         + "): " + fault);
        }
    };
    std::vector<std::thread> clients;
    for (int index = 0; index < CLIENTS; ++index)
        clients.emplace_back(client, index);
    for (std::thread& thread : clients)
        thread.join();

    EXPECT_EQ(failures, 0) << ::testing::PrintToString(first_failures);
    ASSERT_EQ(program.state(), QProcess::Running);
    const std::optional<Json> status = ask(QStringLiteral("status"));
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)["ok"], true);
    EXPECT_EQ((*status)["process_id"], program.processId());
}

}  // namespace
}  // namespace nv
