#pragma once
// What every test of an instance's parts starts from: the program's one
// application object with a way to serve its event loop, and an environment
// of its own for each test, with a runtime folder only the user can enter and
// a data folder, so no pipe, workspace or profile of the user's is ever seen
// or touched.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace nv {

// Makes the application object on first use; it lives until the program ends.
inline void ensure_application()
{
    static int argc = 1;
    static char name[] = "test_agent";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Serves this thread's event loop, so timers and ticks run, until `done`
// holds or `seconds` have passed; whether it held.
inline bool serve_until(const std::function<bool()>& done, double seconds = 10)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Serves the event loop for `seconds`.
inline void serve_for(double seconds)
{
    serve_until([] { return false; }, seconds);
}

// Environment variables changed for the life of this object: each gets back
// the value it had before its first change, so no test leaks into the next.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment()
    {
        for (auto it = _saved.rbegin(); it != _saved.rend(); ++it) {
            if (it->second)
                qputenv(it->first.c_str(), *it->second);
            else
                qunsetenv(it->first.c_str());
        }
    }

    void set(const char* name, const QByteArray& value)
    {
        _remember(name);
        qputenv(name, value);
    }
    void unset(const char* name)
    {
        _remember(name);
        qunsetenv(name);
    }

private:
    void _remember(const char* name)
    {
        for (const auto& [known, value] : _saved)
            if (known == name)
                return;
        _saved.emplace_back(name,
                            qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<QByteArray>>> _saved;
};

// A private instance: XDG_RUNTIME_DIR names `runtime` (mode 0700, as the
// pipe requires), KELDRIN_HOME and KELDRIN_SHARED_HOME name `home`, no
// display is named and Qt draws offscreen.
class InstanceEnv : public ScopedEnvironment {
public:
    InstanceEnv()
    {
        if (!valid())
            return;
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        set("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        set("KELDRIN_HOME", QFile::encodeName(home.path()));
        set("KELDRIN_SHARED_HOME", QFile::encodeName(home.path()));
        set("QT_QPA_PLATFORM", "offscreen");
        // A display would let the program open its window; these instances stay headless.
        unset("DISPLAY");
        unset("WAYLAND_DISPLAY");
    }

    bool valid() const { return runtime.isValid() && home.isValid(); }

    QTemporaryDir runtime, home;
};

// A test with the application object and a private instance environment,
// made before any other member of the fixture.
class InstanceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensure_application(); }
    void SetUp() override { ASSERT_TRUE(env.valid()); }

    InstanceEnv env;
};

}  // namespace nv
