// The interface's hot paths: a theme switch over a window-sized widget tree
// (style sheet, fonts and icons applied again) and a cached icon lookup.
#include "ui/appearance/fonts.h"
#include "ui/appearance/icons.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/buttons.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace nv;

// Builds one shown widget tree per benchmark and re-themes it over and over, and times single icon
// lookups without any tree. Tree's constructor does the building, first show and first event
// round, so the timed loops hold only Tree::apply and, in one case, a grab of the root. The names
// below are picked with i % 8, both when the buttons are made and when apply fills the icon
// labels. main fixes the Qt environment before it creates the application, then hands over to the
// benchmark library.
const char* const ICONS[] = {"send", "settings", "plus", "x", "copy", "search", "pin", "record"};

// 500 widgets of the kinds a window holds: buttons with icons, check boxes,
// labels by object name, line edits and icon labels.
struct Tree {
    QWidget root;
    // These vectors only borrow: the layout makes each widget a child of root, and root deletes
    // them.
    std::vector<ChromeButton*> buttons;
    std::vector<CheckBox*> boxes;
    std::vector<QLabel*> icon_labels;
    std::vector<QWidget*> texts;

    Tree()
    {
        root.setObjectName(QStringLiteral("central"));
        auto* grid = new QGridLayout(&root);
        for (int i = 0; i < 100; ++i) {
            auto* b = new ChromeButton(i % 3 == 0 ? QStringLiteral("primary") : QStringLiteral("normal"));
            b->set_label(QStringLiteral("Button %1").arg(i));
            b->set_icon_name(QLatin1String(ICONS[i % 8]));
            buttons.push_back(b);
            auto* box = new CheckBox;
            box->set_label(QStringLiteral("Option %1").arg(i));
            boxes.push_back(box);
            auto* icon = new QLabel;
            icon_labels.push_back(icon);
            auto* muted = new QLabel(QStringLiteral("note %1").arg(i));
            muted->setObjectName(QStringLiteral("mutedLabel"));
            auto* edit = new QLineEdit(QStringLiteral("value %1").arg(i));
            texts.push_back(muted);
            texts.push_back(edit);
            const QList<QWidget*> row{b, box, icon, muted, edit};
            // Each i takes five neighbouring cells, and the grid has 50 rows by 10 columns. For
            // example, i = 73 goes to row 23, columns 5 to 9.
            for (int c = 0; c < row.size(); ++c)
                grid->addWidget(row[c], i % 50, (i / 50) * 5 + c);
        }
        root.resize(1600, 1000);
        root.show();
        QApplication::processEvents();
    }

    void apply(const QString& theme)
    {
        // The style sheet is application-wide, so the muted labels and line edits need no loop of
        // their own below.
        qApp->setStyleSheet(qss(theme, QStringLiteral("DejaVu Sans Mono")));
        const QFont font = chrome_font(14);
        for (ChromeButton* b : buttons)
            b->restyle();
        for (CheckBox* box : boxes) {
            box->setFont(font);
            box->update();
        }
        const qreal dpr = root.devicePixelRatioF();
        const QColor ink = tokens().fg;
        for (std::size_t i = 0; i < icon_labels.size(); ++i)
            icon_labels[i]->setPixmap(tinted_pixmap(QLatin1String(ICONS[i % 8]), ink, 16, dpr));
    }
};

void BM_ThemeSwitch(benchmark::State& state)
{
    Tree tree;
    // Flipped before use, so the first pass applies light and each later pass differs from the one
    // before it.
    bool light = false;
    for (auto _ : state) {
        light = !light;
        tree.apply(light ? QStringLiteral("light") : QStringLiteral("dark"));
    }
}
BENCHMARK(BM_ThemeSwitch)->Unit(benchmark::kMillisecond);

// The same switch followed by painting the whole tree once.
void BM_ThemeSwitchAndPaint(benchmark::State& state)
{
    Tree tree;
    bool light = false;
    for (auto _ : state) {
        light = !light;
        tree.apply(light ? QStringLiteral("light") : QStringLiteral("dark"));
        benchmark::DoNotOptimize(tree.root.grab());
    }
}
BENCHMARK(BM_ThemeSwitchAndPaint)->Unit(benchmark::kMillisecond);

void BM_TintedIconLookup(benchmark::State& state)
{
    const QString name = QStringLiteral("send");
    const QString color = QStringLiteral("#F4F5F6");
    // Looked up once before the loop, so the timed passes repeat a request already made.
    benchmark::DoNotOptimize(tinted_pixmap(name, color, 16, 1.5));
    for (auto _ : state)
        benchmark::DoNotOptimize(tinted_pixmap(name, color, 16, 1.5));
}
BENCHMARK(BM_TintedIconLookup);

void BM_TintedIconLookupByColor(benchmark::State& state)
{
    const QString name = QStringLiteral("send");
    // Takes the colour as a QColor, not a string, and at scale 1.0, not 1.5, so the two lookups
    // differ in more than the overload.
    const QColor color = tokens().fg;
    benchmark::DoNotOptimize(tinted_pixmap(name, color, 16, 1.0));
    for (auto _ : state)
        benchmark::DoNotOptimize(tinted_pixmap(name, color, 16, 1.0));
}
BENCHMARK(BM_TintedIconLookupByColor);

}  // namespace

int main(int argc, char** argv)
{
    // The environment has to be settled before QApplication is constructed, because Qt picks its
    // platform and style then.
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qunsetenv("QT_STYLE_OVERRIDE");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("KELDRIN_ROOT"))
        qputenv("KELDRIN_ROOT", QByteArrayLiteral(NV_PROGRAM_DIR));
    // Qt removes the arguments it recognises from argc and argv, so the benchmark library parses
    // what is left.
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    set_ui_font(choose_ui_font());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
