#pragma once
// A workspace with one window and clocks the test sets.

#include "text_rules.h"
#include "workspace/workspace.h"

#include <gtest/gtest.h>

namespace nv::test {

class WorkspaceTest : public ::testing::Test {
protected:
    WallTime wall = wall_time_from_fields({2026, 3, 15, 8, 5, 9, 123456}, 8 * 3600);
    double mono_s = 100.0;
    Workspace ws{[this] { return wall; }, [this] { return mono_s; }};

    void SetUp() override { ws.add_window(); }

    QString first_window() const { return ws.windows.front().id; }

    // The fields of a valid new session in the first window, with overrides.
    Json fields(const QString& name, const QString& port, const Json& overrides = Json::object())
    {
        Json given = {{"name", utf8(name)}, {"port", utf8(port)}, {"window_id", utf8(first_window())}};
        for (const auto& [key, value] : overrides.items())
            given[key] = value;
        return given;
    }

    // Adds a session and returns its id.
    QString add(const QString& name, const QString& port, const Json& overrides = Json::object())
    {
        const OpResult added = ws.add_session(fields(name, port, overrides));
        EXPECT_TRUE(added.ok) << added.code.toStdString() << " " << added.extra.toStdString();
        return added.extra;
    }

    Session& session(const QString& sid) { return *ws.session(sid); }
};

}  // namespace nv::test
