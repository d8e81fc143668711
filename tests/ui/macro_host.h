/*
 * Runs the string menus against real widgets, so that tests can check both the resulting layout
 * and the requests behind it. A test adjusts the workspace, shows the window and calls build,
 * which must come before menus is used because the pointer is null until then. From there the
 * menus call back through the MacroHost methods: width requests are carried out on the window and
 * its layout, while sends and saves are just written down. The workspace is handed out by
 * reference, so the test and the menus work on the same groups.
 */
#pragma once
// A small window that serves the string menus as the main window does: a
// central area with a reader well and a send dock, the string-menu host at
// its right edge, a workspace with string groups, and a record of what the
// menus asked of it (span changes, sends, saves, dimming).

#include "ui/macros/macro_menu.h"
#include "ui/macros/macro_menus.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/dialogs.h"
#include "workspace/workspace.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace nv::test {

// Two groups, the first with three strings, the second with one.
inline void fill_macro_groups(Workspace& ws)
{
    // Assignment replaces all groups that were there. The loader string has outer spaces and a
    // literal backslash with r, so a test notices if anything trims or unescapes it.
    ws.macro_groups = {
        MacroGroup{QStringLiteral("Modem AT"),
                   {Macro{QStringLiteral("Ping"), QStringLiteral("AT")},
                    Macro{QStringLiteral("Version"), QStringLiteral("ATI")},
                    Macro{QStringLiteral("Reset"), QStringLiteral("AT+RST")}}},
        MacroGroup{QStringLiteral("Boot loader"),
                   {Macro{QStringLiteral("Enter"), QStringLiteral(" boot \\r ")}}},
    };
}

class FakeMacroWindow : public QWidget, public MacroHost, public ScrimHost {
public:
    explicit FakeMacroWindow(int width = 1000)
    {
        setWindowFlag(Qt::FramelessWindowHint);
        // The minimum width of 720 is also the lower bound for the two methods below that resize
        // the window.
        setMinimumSize(720, 520);
        resize(width, 600);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        reader = new QWidget(this);
        dock = new QWidget(this);
        dock->setFixedHeight(120);
        button = new ChromeButton(QStringLiteral("normal"), dock);
        button->setCheckable(true);
        column->addWidget(reader, 1);
        column->addWidget(dock);

        // The host is deliberately not added to the column layout. It is placed by hand at the
        // right edge, and the layout's right margin keeps the reader and dock out from under it.
        host = new QWidget(this);
        host->setObjectName(QStringLiteral("macroHost"));
        auto* row = new QHBoxLayout(host);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        edge = new QFrame(host);
        edge->setFixedWidth(1);
        rule = new QFrame(host);
        rule->setFixedWidth(1);
        rule->hide();
        host->hide();
        fill_macro_groups(workspace);
    }

    // Builds the menus the way the window does: created first, then the
    // levels laid out around the rule.
    MacroMenus& build()
    {
        menus = std::make_unique<MacroMenus>(*this);
        // The cast holds because the constructor gave the host a QHBoxLayout. The order of the
        // calls below is the order on screen from left to right.
        auto* row = static_cast<QHBoxLayout*>(host->layout());
        row->addWidget(edge);
        row->addWidget(menus->groups);
        row->addWidget(rule);
        row->addWidget(menus->strings);
        // Naming the menus as receiver lets Qt drop the connection when they are destroyed, so a
        // later click on the button cannot reach them.
        QObject::connect(button, &QAbstractButton::clicked, menus.get(), &MacroMenus::toggle);
        menus->sync_button();
        return *menus;
    }

    // MacroHost.
    QWidget* macro_window() override { return this; }
    QWidget* macro_host() const override { return host; }
    QWidget* macro_rule() const override { return rule; }
    QWidget* send_panel() const override { return dock; }
    QWidget* reader_host() const override { return reader; }
    // Clearing with_button gives the menus a null button, the case of a window that has none.
    ChromeButton* macro_btn() const override { return with_button ? button : nullptr; }
    QString lang() const override { return language; }
    Workspace& macro_workspace() override { return workspace; }
    bool macro_adjusting() const override { return adjusting; }
    // Changes the window by change and reserves span at its right. From a width of 1000, a change
    // and span of 320 give a window of 1320, a right margin of 320 and the host at x = 1000. A
    // span of 0 hides the host. The whole span is granted.
    int accommodate_macro_span(int change, int span, bool hold_window) override
    {
        span_calls.push_back({change, span});
        EXPECT_FALSE(hold_window);
        // Raised around the resize so that macro_adjusting can tell the menus that this change of
        // size is their own request and not the user's.
        adjusting = true;
        resize(std::max(minimumWidth(), width() + change), height());
        layout()->setContentsMargins(0, 0, std::max(0, span), 0);
        host->setVisible(span > 0);
        host->setGeometry(std::max(0, width() - span), 0, std::max(0, span), height());
        adjusting = false;
        return span;
    }
    // The distance is recorded even without a gesture, but the window then keeps its size. The new
    // width starts from the gesture's window value and not from the present width, so successive
    // distances are not added on top of each other.
    void nudge_window(int distance) override
    {
        nudges.push_back(distance);
        if (menus && menus->gesture())
            resize(std::max(minimumWidth(), menus->gesture()->window + distance), height());
    }
    void send_macro_item(int group_index, int item_index) override
    {
        sent.push_back({group_index, item_index});
    }
    void fit_send_column() override { ++column_fits; }
    QStringList save_workspace() override
    {
        ++saves;
        return {};
    }

    // ScrimHost.
    void show_scrim() override
    {
        ++scrim_shows;
        dimmed = true;
    }
    void hide_scrim() override
    {
        ++scrim_hides;
        dimmed = false;
    }

    Workspace workspace;
    QString language = QStringLiteral("en");
    bool with_button = true;
    bool adjusting = false;
    QWidget* reader;
    QWidget* dock;
    ChromeButton* button;
    QWidget* host;
    QFrame* edge;
    QFrame* rule;
    // Members are destroyed before the QWidget base deletes its children, so the menus go while
    // the host widgets still exist. Being declared after workspace, they also go before the data
    // they refer to.
    std::unique_ptr<MacroMenus> menus;

    std::vector<std::pair<int, int>> span_calls;  // (change, span)
    std::vector<int> nudges;
    std::vector<std::pair<int, int>> sent;  // (group, string)
    int column_fits = 0;
    int saves = 0;
    int scrim_shows = 0;
    int scrim_hides = 0;
    bool dimmed = false;
};

}  // namespace nv::test
