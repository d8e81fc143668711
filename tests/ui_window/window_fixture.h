#pragma once
// A main window over a real runtime with an agent controller behind its pipe
// service, on the offscreen platform: the instance as the program runs it.

#include "agent/agent_controller.h"
#include "agent/runtime_fixture.h"
#include "ui/window/main_window.h"
#include "ui/window/splitter.h"

#include <QTest>

#include <functional>

namespace nv {

class WindowFixture : public RuntimeFixture {
protected:
    void SetUp() override
    {
        make_window = [this](AgentRuntime& on) {
            auto made = std::make_unique<MainWindow>(on);
            window = made.get();
            return made;
        };
        RuntimeFixture::SetUp();
        auto made = std::make_unique<AgentController>(runtime.get());
        controller = made.get();
        serve(std::move(made));
    }

    Json run(const char* command, const Json& args = Json::object())
    {
        return controller->execute(Json(command), args);
    }

    // Stores preferences as a closed instance would have left them.
    void store_prefs(const std::function<void(Prefs&)>& change)
    {
        change(runtime->state().ws.prefs);
        runtime->save_workspace();
    }

    // Shows the window as a normal start does and waits until it is exposed.
    MainWindow& show()
    {
        runtime->show_gui();
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return *window;
    }

    const WindowTree& tree() const { return window->tree(); }

    MainWindow* window = nullptr;
    AgentController* controller = nullptr;
};

}  // namespace nv
