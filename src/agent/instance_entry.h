#pragma once
// The start of a Norvane instance: the instance lock of a data folder, what a
// second start does while an instance runs (bring up its window, or become a
// numbered instance beside it), building the runtime with its pipe service,
// and the idle rule that ends an instance nobody uses.

#include "agent/agent_runtime.h"
#include "json_form.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

class QLockFile;
class QTimer;

namespace nv {

class AgentClient;
class AgentController;
class AgentService;

inline constexpr char APP_NAME[] = "Norvane";
inline constexpr char BACKGROUND_ARG[] = "--agent-background";
inline constexpr char LOCK_FILE_NAME[] = "app.lock";

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;

inline constexpr int FIRST_INSTANCE_NUMBER = 2;
inline constexpr int LAST_INSTANCE_NUMBER = 999;

// How long a second start waits for the running instance's "status".
inline constexpr double STATUS_WAIT_S = 5.0;
inline constexpr std::chrono::milliseconds STATUS_PAUSE{50};

// "--agent-background" anywhere after the program name; every other argument
// is ignored.
bool is_background_start(int argc, const char* const* argv);

// The "app.lock" of a data folder, taken without waiting and never stale by
// age (only a lock whose process is gone counts as stale). Released when
// destroyed.
class InstanceLock {
public:
    enum class Outcome { taken, held_elsewhere, failed };

    InstanceLock();
    ~InstanceLock();
    InstanceLock(InstanceLock&&) noexcept;
    InstanceLock& operator=(InstanceLock&&) noexcept;

    // Creates the folder with its parents and tries its lock once.
    static InstanceLock try_take(const QString& folder);

    Outcome outcome() const { return _outcome; }
    bool held() const { return _outcome == Outcome::taken && _file; }
    // Why the lock could not be had when `outcome` is `failed`.
    const QString& error() const { return _error; }
    // Unlocks (the lock file is removed); safe to call more than once.
    void release();

private:
    std::unique_ptr<QLockFile> _file;
    Outcome _outcome = Outcome::failed;
    QString _error;
};

// A numbered instance taken beside a running primary.
struct NumberedInstance {
    int number = 0;
    QString home;  // "instances/<number>" under the primary's data folder
    InstanceLock lock;
};

// Tries the numbers 2 to 999 in order under the primary's data folder; the
// first whose lock is taken, or nullopt when all are taken.
std::optional<NumberedInstance> claim_numbered_instance(const QString& primary_home);

// Points this process and everything it starts at the numbered instance:
// KELDRIN_HOME is its folder, KELDRIN_SHARED_HOME the primary's (whose shared
// profile it keeps) and KELDRIN_INSTANCE_NUMBER its number. Paths are made
// absolute, since child processes run in another working folder.
void enter_numbered_instance(const NumberedInstance& instance, const QString& primary_home);

// Asks "status" every 0.05 s until an answer comes or `wait_s` have passed;
// connection errors and answers that are not JSON count as no answer.
std::optional<Json> poll_status(const AgentClient& client, double wait_s = STATUS_WAIT_S);

// A start that found the primary's lock held, without "--agent-background":
// makes a headless primary show its window (exit code), or flushes the
// primary's profile and takes a numbered instance (its lock).
using SecondStart = std::variant<int, NumberedInstance>;
SecondStart join_running_primary(const QString& primary_home);

// When an instance that nobody uses ends itself.
struct IdleRule {
    int check_ms = 30000;  // period of the runtime's idle timer
    double limit_s = 300;  // monotonic seconds without a request

    // The defaults; for tests only, NORVANE_TEST_IDLE_SECONDS (whole seconds
    // from 1 to 30) shortens both the period and the limit to its value.
    static IdleRule from_environment();

    // No window shown, no agent work, and no request line for `limit_s`.
    bool expired(bool visible, bool background_work, double seconds_since_request) const;
};

// The parts of a running instance: the headless runtime, the pipe service on
// it (with the agent controller) and the idle timer the runtime owns.
class Instance {
public:
    // `make_window` opens the window; without it the instance runs headless only.
    explicit Instance(IdleRule idle = {}, WindowFactory make_window = {});
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Builds the runtime and its pipe service and, unless `background`, opens
    // the window; then starts the idle timer. Throws what the failing step
    // throws; `close` then undoes what was built.
    void start(bool background);
    // Closes the runtime when it was built (once; later calls return at once)
    // and frees the parts.
    void close();

private:
    void _check_idle();

    IdleRule _idle;
    WindowFactory _make_window;
    std::unique_ptr<AgentRuntime> _runtime;
    std::unique_ptr<AgentService> _service;  // ends before the runtime, which parents its server
    AgentController* _controller = nullptr;  // owned by the service
    QTimer* _idle_timer = nullptr;           // owned by the runtime
};

// The program's start after the port-process mode and the installer guard;
// returns the exit code. It uses the application object that exists, else
// makes a core application. `make_window` builds the desktop window; the engine
// libraries know it only as a WindowHost.
int run_entry(int argc, char** argv, WindowFactory make_window = {});

}  // namespace nv
