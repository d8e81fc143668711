// The window side of the reader: its presenter and view tools over the
// widget tree, the tool row's signals and the reader's shortcuts.
#include "ui/window/main_window.h"

#include "ui/widgets/buttons.h"
#include "ui/widgets/direction_reader.h"
#include "ui/widgets/fields.h"
#include "ui/widgets/labels.h"
#include "ui/window/status_strip.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTextDocument>

#include <type_traits>

namespace nv {

namespace {

// What the view tools ask of the window.
class ReaderSide : public ReaderHost {
public:
    explicit ReaderSide(MainWindow& window) : _window(window) {}

    // Null while the workspace has no current window, so callers test the result before reading
    // its flags, as sync_view_controls does.
    ViewWindow* current_view() override
    {
        Workspace& ws = _window.state().ws;
        return ws.current_window_id ? ws.window(*ws.current_window_id) : nullptr;
    }
    QString lang() const override { return _window.lang(); }
    void mark_view_dirty() override { _window.view_dirty = true; }
    void sync_view_controls() override
    {
        const ViewWindow* view = current_view();
        if (!view)
            return;
        const WindowTree& t = _window.tree();
        const std::pair<CheckBox*, bool> boxes[] = {
            {t.hex_box, view->hex_view},
            {t.auto_box, view->autoscroll},
            {t.time_box, view->show_time},
            {t.hide_box, view->hide_empty},
        };
        for (const auto& [box, on] : boxes) {
            // The boxes' toggled signals are wired to the view tools, so setting one unblocked
            // would run its tool. Moving from a window with hex on to one with hex off would then
            // call on_hex(false) as if the user had clicked.
            const QSignalBlocker quiet(box);
            box->setChecked(on);
        }
    }
    void save_soon() override { _window.save_soon(); }
    void update_status() override
    {
        _window.tree().status_strip->refresh(_window.state().ws, _window.lang());
    }
    void show_banner(const QString& text) override { _window.show_banner(text); }
    void show_toast(const QString& text, bool compact) override { _window.show_toast(text, compact); }
    QString ask_save_path(const QString& title, const QString& filter) override
    {
        // A cancelled dialog gives a null string, which the caller has to take as "do not save".
        return QFileDialog::getSaveFileName(&_window, title, QString(), filter);
    }

private:
    MainWindow& _window;
};

// A slot that lets no exception out into Qt's event loop. It takes the
// signal's arguments when the action wants them (clicked's "checked" not).
template <typename Action>
auto guarded(Action action)
{
    // The action is captured by value because the slot outlives the call that builds it. A
    // toggled(bool) signal meets the first test when the action takes a bool. For clicked(bool)
    // with an action of no parameters the first test fails and the second one calls it without
    // arguments. An action has to fit one of the two forms to be called.
    return [action](auto... args) -> void {
        try {
            if constexpr (std::is_invocable_v<const Action&, decltype(args)...>)
                action(args...);
            else if constexpr (std::is_invocable_v<const Action&>)
                action();
        } catch (const std::exception& failure) {
            qWarning("Norvane: a reader tool failed: %s", failure.what());
        }
    };
}

}  // namespace

void MainWindow::_build_reader()
{
    WindowTree& t = _tree;
    // The order is fixed by the references: the tools take both the window's side and the
    // presenter, so these two are made first.
    _reader_side = std::make_unique<ReaderSide>(*this);
    reader_presenter = std::make_unique<ReaderPresenter>(*t.reader, _state.ws);
    reader_tools = std::make_unique<ReaderTools>(
        *_reader_side, _state.ws, *t.reader, *reader_presenter,
        ReaderToolWidgets{t.find_edit, t.find_frame, t.hex_box, t.export_btn});
    // Until _reader_side exists, MainWindow::sync_view_controls returns without effect, so the
    // boxes get the current window's flags here for the first time.
    _reader_side->sync_view_controls();

    // The slots below hold this raw pointer, not the owner. Replacing reader_tools later would
    // leave them calling the old object.
    ReaderTools* tools = reader_tools.get();
    // The inner lambda copies the pointer and the member function, since on_toggle and its
    // parameters are gone by the time a box is toggled.
    const auto on_toggle = [&](CheckBox* box, void (ReaderTools::*tool)(bool)) {
        connect(box, &QAbstractButton::toggled, this,
                guarded([tools, tool](bool on) { (tools->*tool)(on); }));
    };
    on_toggle(t.hex_box, &ReaderTools::on_hex);
    on_toggle(t.auto_box, &ReaderTools::on_autoscroll);
    on_toggle(t.time_box, &ReaderTools::on_show_time);
    on_toggle(t.hide_box, &ReaderTools::on_hide_empty);
    connect(t.clear_btn, &QPushButton::clicked, this, guarded([tools] { tools->clear_current(); }));
    connect(t.export_btn, &QPushButton::clicked, this, guarded([tools] { tools->export_current(); }));
    connect(t.find_next_btn, &QPushButton::clicked, this, guarded([tools] { tools->find_text(false); }));
    connect(t.find_prev_btn, &QPushButton::clicked, this, guarded([tools] { tools->find_text(true); }));
    connect(t.find_edit, &QLineEdit::returnPressed, this, guarded([tools] { tools->find_text(false); }));
    connect(t.clear_key, &QShortcut::activated, this, guarded([tools] { tools->clear_current(); }));
    connect(t.hex_key, &QShortcut::activated, this, guarded([tools] { tools->toggle_hex(); }));
    connect(t.export_key, &QShortcut::activated, this, guarded([tools] { tools->export_current(); }));
}

void MainWindow::sync_view()
{
    Workspace& ws = _state.ws;
    const ViewWindow* view = ws.current_window_id ? ws.window(*ws.current_window_id) : nullptr;
    // The presenter is called even when there is no current window, and then gets a null view.
    reader_presenter->sync(view, _font_family, _state.lang);
    _sync_empty();
}

}  // namespace nv
