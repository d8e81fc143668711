// Filtering the string menus: one keystroke in the search field of a group
// of 1,000 strings, through the controller's refresh of both levels and the
// release of the rows it replaced.
#include "ui/appearance/fonts.h"
#include "ui/macros/macro_menu.h"
#include "ui/macros/macro_menus.h"
#include "ui/widgets/buttons.h"
#include "workspace/workspace.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

namespace {

using namespace nv;

// The least of a window the string menus need.
class BenchWindow : public QWidget, public MacroHost {
public:
    // The reader takes the spare height and the dock sits below it. The host is left out of the
    // column layout on purpose: accommodate_macro_span sets its geometry by hand, and a layout
    // would override that.
    BenchWindow()
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        reader = new QWidget(this);
        dock = new QWidget(this);
        column->addWidget(reader, 1);
        column->addWidget(dock);
        host = new QWidget(this);
        auto* row = new QHBoxLayout(host);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        rule = new QWidget(host);
        resize(1200, 800);
    }

    QWidget* macro_window() override { return this; }
    QWidget* macro_host() const override { return host; }
    QWidget* macro_rule() const override { return rule; }
    QWidget* send_panel() const override { return dock; }
    QWidget* reader_host() const override { return reader; }
    ChromeButton* macro_btn() const override { return nullptr; }
    QString lang() const override { return QStringLiteral("en"); }
    Workspace& macro_workspace() override { return ws; }
    bool macro_adjusting() const override { return false; }
    // Grants the full span asked for and pins the host to the right edge at full height: in a 1200
    // wide window a span of 300 starts at x = 900. A span wider than the window starts at 0, and a
    // span of 0 hides the host.
    int accommodate_macro_span(int, int span, bool) override
    {
        host->setGeometry(std::max(0, width() - span), 0, span, height());
        host->setVisible(span > 0);
        return span;
    }
    void nudge_window(int) override {}
    void send_macro_item(int, int) override {}
    void fit_send_column() override {}
    QStringList save_workspace() override { return {}; }

    Workspace ws;
    QWidget* reader;
    QWidget* dock;
    QWidget* host;
    QWidget* rule;
};

// Each keystroke types or removes one character of a query that every
// string matches, so that all 1,000 rows are built each time.
void BM_FilterThousandStrings(benchmark::State& state)
{
    BenchWindow win;
    MacroGroup group{QStringLiteral("Bench"), {}};
    for (int i = 0; i < 1000; ++i)
        group.items.push_back(
            Macro{QStringLiteral("String %1").arg(i), QStringLiteral("AT+CMD=%1\\r").arg(i)});
    win.ws.macro_groups.push_back(group);
    win.show();
    MacroMenus menus(win);
    // The cast relies on the BenchWindow constructor having given the host a QHBoxLayout. The
    // order of the calls below is the order from left to right.
    auto* row = static_cast<QHBoxLayout*>(win.host->layout());
    row->addWidget(menus.groups);
    row->addWidget(win.rule);
    row->addWidget(menus.strings);
    menus.toggle();
    Q_EMIT menus.groups->activated(0);
    // Handles the events left by showing and opening the menus, so that they don't fall into the
    // first timed pass.
    QApplication::processEvents();
    // The queries match the text of the strings, which all start with AT+CMD=, and not their
    // names. Cycling through three different queries means that no pass sets the text already in
    // the field.
    const QStringList queries{QStringLiteral("a"), QStringLiteral("at"), QStringLiteral("at+")};
    int i = 0;
    for (auto _ : state) {
        menus.strings->search_row->field->setText(queries[i++ % queries.size()]);
        // No event loop runs between passes, so rows given to deleteLater would pile up without
        // this. It comes before the layout requests because deleting rows can post new ones.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    state.counters["rows"] = double(menus.strings->_rows);
}
BENCHMARK(BM_FilterThousandStrings)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // These variables must be settled before the QApplication is made, since Qt reads them while
    // it starts; a desktop theme or style override would change what is measured.
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qunsetenv("QT_STYLE_OVERRIDE");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("KELDRIN_ROOT"))
        qputenv("KELDRIN_ROOT", QByteArrayLiteral(NV_PROGRAM_DIR));
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    set_ui_font(choose_ui_font());
    // QApplication has by now taken its own options out of argv, which leaves the rest to the
    // benchmark library.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
