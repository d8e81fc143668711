/*
 * Controls the two menu levels and the edit dialog: it fills the levels with filtered rows from
 * the workspace and asks the host window for the width they take. _open and _group_index hold what
 * is open. refresh refills both levels and ends in place, which sizes them and leads to
 * apply_span; that passes the host the difference between the width needed now and _applied. Edits
 * run the dialog with a commit step that changes the workspace, then save and refresh. An edge
 * drag computes each move from the widths stored in _gesture at the press, so rounding and
 * clamping do not add up.
 */
#include "ui/macros/macro_menus.h"

#include "i18n.h"
#include "ui/macros/macro_edit_dialog.h"
#include "ui/macros/macro_menu.h"
#include "ui/widgets/buttons.h"
#include "workspace/workspace.h"

#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace nv {

using macro_page::group_floor_width;
using macro_page::resolve_menu_width;
using macro_page::STRING_FLOOR;

namespace {

// Room the group level leaves on the screen when its floor is too wide.
constexpr int SCREEN_MARGIN = 16;

QString text(const QString& lang, const char* key) { return tr(lang, QString::fromLatin1(key)); }

// A level's width as the span counts it: its fixed width when it has one.
int level_width(const MacroMenu* level)
{
    const int min = level->minimumWidth();
    if (min == level->maximumWidth() && min > 0)
        return min;
    return std::max(1, level->width());
}

// A pending callback is the sign of a running fade. This works because every dismiss in this class
// passes one; a dismiss without a callback would not be noticed here.
bool fading_out(const MacroMenu* level) { return !level->isHidden() && level->_after_hide != nullptr; }

bool in_range(qsizetype index, qsizetype size) { return index >= 0 && index < size; }

}  // namespace

MacroMenus::MacroMenus(MacroHost& host, QObject* parent)
    : QObject(parent),
      win(host),
      groups(new MacroMenu(host.macro_host())),
      strings(new MacroMenu(host.macro_host())),
      editor(new MacroEditDialog(host.macro_window()))
{
    // The right strip of the group level already serves as the divider between the two levels, so
    // the string level shows no strip on that side.
    strings->set_left_drag(false);
    editor->hide();

    connect(groups, &MacroMenu::close_requested, this, &MacroMenus::close_all);
    connect(strings, &MacroMenu::close_requested, this, &MacroMenus::close_strings);
    for (MacroMenu* level : {groups, strings}) {
        // The text the signal carries is dropped: refresh reads each level's query itself when it
        // filters.
        connect(level, &MacroMenu::query_changed, this, &MacroMenus::refresh);
        connect(level, &MacroMenu::edge_pressed, this, [this, level] { _begin_edge(level); });
        connect(level, &MacroMenu::edge_moved, this,
                [this, level](const QString& side, int distance) { _move_edge(level, side, distance); });
        connect(level, &MacroMenu::edge_released, this, &MacroMenus::_end_edge);
    }
    connect(groups, &MacroMenu::add_requested, this, &MacroMenus::_add_group);
    connect(strings, &MacroMenu::add_requested, this, &MacroMenus::_add_item);
    connect(groups, &MacroMenu::activated, this, &MacroMenus::_open_group);
    connect(strings, &MacroMenu::activated, this, &MacroMenus::_send_item);
    connect(groups, &MacroMenu::edit_requested, this, &MacroMenus::_edit_group);
    connect(strings, &MacroMenu::edit_requested, this, &MacroMenus::_edit_item);
}

MacroMenus::~MacroMenus() = default;

// ---- Opening and closing ---------------------------------------------------

void MacroMenus::toggle()
{
    if (_open) {
        close_all();
        return;
    }
    const QWidget* dock = win.send_panel();
    if (!dock || !dock->isVisible()) {
        sync_button();  // puts the button back to unchecked
        return;
    }
    _open = true;
    // Sized before the reveal, so the level fades in at its final width. refresh has to follow the
    // reveal, because span counts a hidden group level as 0 and no room would be requested.
    _size_groups();
    groups->reveal();
    refresh();
    sync_button();
}

std::function<void()> MacroMenus::_span_after_hide()
{
    // The levels belong to the host's widget, so a fade can end after this object is gone; the
    // QPointer catches that. When both levels fade, the callback of the first to end sees the
    // other still fading and leaves the span to it, so the window changes width once.
    return [self = QPointer<MacroMenus>(this)] {
        if (!self || fading_out(self->groups) || fading_out(self->strings))
            return;
        self->apply_span();
    };
}

void MacroMenus::close_all()
{
    // The state is reset before the fades, so the button shows unchecked at once and the levels on
    // screen are merely fading remains.
    _open = false;
    _group_index.reset();
    sync_button();
    QList<MacroMenu*> shown;
    for (MacroMenu* level : {strings, groups})
        if (!level->isHidden())
            shown.append(level);
    // Without a level to fade no callback would come, so the span is settled directly.
    if (shown.isEmpty()) {
        apply_span();
        return;
    }
    // The window gets the width back only once the fades have ended.
    for (MacroMenu* level : shown)
        level->dismiss(_span_after_hide());
}

void MacroMenus::close_strings()
{
    _group_index.reset();
    // Refilled to take the selection mark off the group. The string rows are left alone, so the
    // level fades out with what it was showing.
    _fill_groups();
    strings->dismiss(_span_after_hide());
}

void MacroMenus::_open_group(int index)
{
    if (!in_range(index, qsizetype(win.macro_workspace().macro_groups.size())))
        return;
    // An empty _group_index differs from every index, so the first opening clears the search too,
    // while a click on the group already open keeps it. clear_query raises no signal; the refresh
    // below applies the empty query.
    if (_group_index != index)
        strings->clear_query();
    _group_index = index;
    // A level still fading out counts as closed: the reveal takes it back.
    const bool was_closed = strings->isHidden() || fading_out(strings);
    // _size_strings skips a hidden level, so its width has to be set here before the reveal.
    if (was_closed) {
        strings->set_limits(STRING_FLOOR, false);
        _set_width(strings, resolve_menu_width(win.macro_workspace().prefs.macro_string_width, STRING_FLOOR));
    }
    refresh();
    if (was_closed) {
        strings->reveal();
        // The refresh above may have measured the span with the string level still hidden. With
        // levels of 300 and 400 that gives 301; after the reveal it is 702, and this call requests
        // the missing 401.
        apply_span();
    }
}

void MacroMenus::_send_item(int index)
{
    if (_group_valid())
        win.send_macro_item(*_group_index, index);
}

bool MacroMenus::_group_valid() const
{
    // The stored index can outlive its group when the workspace changes, so it is checked against
    // the current list at each use.
    return _group_index && in_range(*_group_index, qsizetype(win.macro_workspace().macro_groups.size()));
}

// ---- Rows ------------------------------------------------------------------

void MacroMenus::_fill_groups()
{
    const QString lang = win.lang();
    const auto& all = win.macro_workspace().macro_groups;
    groups->set_chrome(text(lang, "macro_groups_title"), text(lang, "macro_search_groups"),
                       text(lang, "macro_add_group"), text(lang, "close"));
    const QString query = groups->query();
    std::vector<MacroRow> rows;
    for (qsizetype i = 0; i < qsizetype(all.size()); ++i) {
        const MacroGroup& group = all[std::size_t(i)];
        // The row keeps i, the position in the full list. If a search leaves groups 2 and 5, their
        // rows carry 2 and 5, and a click still opens the right group.
        if (macro_group_visible(group.name, query))
            rows.push_back({int(i), group.name, {}, true, _group_index == i, false});
    }
    // One text says that there are no groups at all, the other that the search matches none.
    const char* empty = all.empty() ? "macro_group_empty" : "macro_group_none";
    groups->set_rows(rows, text(lang, empty), text(lang, "macro_edit"));
}

void MacroMenus::_fill_strings()
{
    const QString lang = win.lang();
    // Points into the workspace's list, so it is used within this call and not kept. Without a
    // valid group the level gets the general title and no rows.
    const MacroGroup* open = _group_valid() ? &win.macro_workspace().macro_groups[std::size_t(*_group_index)]
                                            : nullptr;
    strings->set_chrome(open ? open->name : text(lang, "macro_groups_title"),
                        text(lang, "macro_search_items"), text(lang, "macro_add_item"), text(lang, "close"));
    std::vector<MacroRow> rows;
    if (open) {
        const QString query = strings->query();
        for (qsizetype i = 0; i < qsizetype(open->items.size()); ++i) {
            const Macro& item = open->items[std::size_t(i)];
            if (macro_item_visible(item.name, item.body, query))
                rows.push_back({int(i), item.body, item.name + u'\n' + item.body, false, false, true});
        }
    }
    // The "none" text needs an open group that has strings but no match; an empty group and no
    // group at all share the other one.
    const char* empty = open && !open->items.empty() ? "macro_item_none" : "macro_item_empty";
    strings->set_rows(rows, text(lang, empty), text(lang, "macro_edit"));
}

void MacroMenus::refresh()
{
    _fill_groups();
    _fill_strings();
    groups->polish();
    strings->polish();
    place();
}

// ---- Sizing and the span ---------------------------------------------------

void MacroMenus::_set_width(MacroMenu* level, int width)
{
    level->setFixedWidth(std::max(1, width));
    // Activating the layout applies the new width now instead of in a later event, so code that
    // measures right after it sees the final geometry.
    if (QLayout* layout = win.macro_host()->layout())
        layout->activate();
}

void MacroMenus::_size_groups()
{
    // During a drag the widths belong to the drag; a refresh in between would otherwise set them
    // back to the stored preference.
    if (groups->_dragging)
        return;
    QStringList names;
    for (const MacroGroup& group : win.macro_workspace().macro_groups)
        names.append(group.name);
    const int raw = group_floor_width(win.lang(), names);
    const QScreen* screen = win.macro_window()->screen();
    // The floor comes from the group names and may exceed the screen. With 1000 px available, room
    // is 984: a floor of 1100 is cut to 984 and the strips are locked, while a floor of 300 stays
    // and the stored preference is resolved against it. Without a screen room equals raw, so
    // nothing is cut.
    const int room = screen ? screen->availableGeometry().width() - SCREEN_MARGIN : raw;
    if (screen && raw > room) {
        const int floor = std::max(1, room);
        groups->set_limits(floor, true);
        _set_width(groups, floor);
        return;
    }
    groups->set_limits(raw, false);
    _set_width(groups, resolve_menu_width(win.macro_workspace().prefs.macro_group_width, raw));
}

void MacroMenus::_size_strings()
{
    if (strings->isHidden() || strings->_dragging)
        return;
    strings->set_limits(STRING_FLOOR, false);
    _set_width(strings, resolve_menu_width(win.macro_workspace().prefs.macro_string_width, STRING_FLOOR));
}

// Each level shown adds its width and one pixel: 300 alone gives 301, 300 and 400 give 301 + 401 =
// 702. A level that is fading out still counts, as it is not hidden yet.
int MacroMenus::span() const
{
    if (groups->isHidden())
        return 0;
    int span = 1 + level_width(groups);
    if (!strings->isHidden())
        span += 1 + level_width(strings);
    return span;
}

void MacroMenus::_sync_rule()
{
    if (QWidget* rule = win.macro_rule())
        rule->setVisible(!groups->isHidden() && !strings->isHidden());
}

void MacroMenus::apply_span()
{
    // Nothing is applied or recorded while the host is adjusting, so the difference remains for a
    // later call.
    if (win.macro_adjusting())
        return;
    _sync_rule();
    const int now = span();
    if (now == _applied)
        return;
    // What the host returns is stored, not what was asked for. If _applied is 301 and now is 702,
    // it is passed 401; should it return 600, the next call at the same widths passes the
    // remaining 102.
    _applied = win.accommodate_macro_span(now - _applied, now, false);
}

void MacroMenus::place()
{
    // Levels still fading after a close count as present here, so they keep their place until they
    // are hidden.
    if (!_open && groups->isHidden() && strings->isHidden())
        return;
    const QWidget* dock = win.send_panel();
    if (!dock || !dock->isVisible()) {
        close_all();
        return;
    }
    _size_groups();
    _size_strings();
    _sync_rule();
    apply_span();
}

// ---- Edge drags ------------------------------------------------------------

void MacroMenus::_begin_edge(MacroMenu*)
{
    // Both levels are marked whichever edge was pressed, because moving the divider changes both
    // widths.
    groups->_dragging = true;
    strings->_dragging = true;
    QWidget* window = win.macro_window();
    const QRect client = window->geometry();
    const QRect frame = window->frameGeometry();
    const QWidget* reader = win.reader_host();
    const bool open2 = !strings->isHidden();
    // The values go in by position. The last two are the frame's borders left and right of the
    // client area: a client at x 108 in a frame at x 100 gives 8 on the left.
    _gesture = MacroGesture{
        level_width(groups),
        open2 ? level_width(strings) : 0,
        open2,
        reader ? std::max(0, reader->width()) : 0,
        client.width(),
        client.x(),
        client.x() - frame.x(),
        (frame.x() + frame.width()) - (client.x() + client.width()),
    };
}

void MacroMenus::_move_edge(MacroMenu* level, const QString& side, int distance)
{
    if (!_gesture)
        return;
    const MacroGesture g = *_gesture;
    if (level == strings) {
        // The window's right edge: the window follows.
        _set_width(strings, std::max(STRING_FLOOR, g.strings + distance));
        apply_span();
        return;
    }
    if (side == u"left") {
        // The panel's outer edge: the window follows the pointer, the reader keeps 320 px.
        win.nudge_window(std::max(distance, STRING_FLOOR - g.reader));
        return;
    }
    const int floor = std::max(1, groups->_floor);
    if (g.open2) {
        // The divider: one level gives what the other takes; the span stays.
        const int shift = std::min(std::max(distance, floor - g.groups), g.strings - STRING_FLOOR);
        // Set without activating the layout; the _set_width that follows does that once both
        // widths fit together.
        groups->setFixedWidth(std::max(1, g.groups + shift));
        _set_width(strings, g.strings - shift);
        return;
    }
    _set_width(groups, std::max(floor, g.groups + distance));
    apply_span();
}

void MacroMenus::_end_edge()
{
    Workspace& ws = win.macro_workspace();
    ws.prefs.macro_group_width = level_width(groups);
    win.save_workspace();
    // A hidden string level has no dragged width to keep, so its earlier preference stays.
    if (!strings->isHidden()) {
        ws.prefs.macro_string_width = level_width(strings);
        win.save_workspace();
    }
    // The marks are cleared after the new widths are stored, so a sizing pass that runs during the
    // saves cannot bring back the old ones.
    groups->_dragging = false;
    strings->_dragging = false;
    _gesture.reset();
}

// ---- Edits -----------------------------------------------------------------

std::optional<MacroEdit> MacroMenus::_run_editor(const QString& mode, const QString& name,
                                                 const QString& body,
                                                 const std::function<OpResult(const MacroEdit&)>& commit)
{
    return editor->exec_edit(win.lang(), mode, name, body, commit);
}

void MacroMenus::_after_edit(bool sync)
{
    // The commit step has already changed the workspace by now; what remains is to save it and
    // show it.
    win.save_workspace();
    refresh();
    if (sync)
        sync_button();
}

void MacroMenus::_add_group()
{
    const auto done = _run_editor(QStringLiteral("add_group"), {}, {}, [this](const MacroEdit& edit) {
        return win.macro_workspace().add_macro_group(edit.name);
    });
    if (done)
        _after_edit();
}

void MacroMenus::_edit_group(int index)
{
    Workspace& ws = win.macro_workspace();
    if (!in_range(index, qsizetype(ws.macro_groups.size())))
        return;
    // A copy, because the editor takes the name by reference while its commit step may change the
    // very list it came from.
    const QString name = ws.macro_groups[std::size_t(index)].name;
    const auto done = _run_editor(QStringLiteral("edit_group"), name, {},
                                  [this, index](const MacroEdit& edit) {
                                      Workspace& ws = win.macro_workspace();
                                      if (edit.action == u"save")
                                          return ws.update_macro_group(index, edit.name);
                                      // Taken before the deletion and before close_strings, which
                                      // resets _group_index. With group 4 open, deleting 4 closes
                                      // the string level, deleting 1 makes the index 3, and
                                      // deleting 6 leaves it. A refused deletion returns before
                                      // any of this.
                                      const std::optional<int> open = _group_index;
                                      OpResult result = ws.delete_macro_group(index);
                                      if (!result.ok)
                                          return result;
                                      if (open == index)
                                          close_strings();
                                      else if (open && *open > index)
                                          _group_index = *open - 1;  // the same group stays open
                                      return result;
                                  });
    // A rename leaves the button as it is; a deletion syncs it.
    if (done)
        _after_edit(done->action == u"delete");
}

void MacroMenus::_add_item()
{
    if (!_group_valid())
        return;
    // The group is fixed when the dialog opens, so the commit step adds to the group the user
    // started from.
    const int group = *_group_index;
    const auto done = _run_editor(QStringLiteral("add_item"), {}, {}, [this, group](const MacroEdit& edit) {
        return win.macro_workspace().add_macro_item(group, edit.name, edit.body);
    });
    if (done)
        _after_edit();
}

void MacroMenus::_edit_item(int index)
{
    if (!_group_valid())
        return;
    const int group = *_group_index;
    const MacroGroup& open = win.macro_workspace().macro_groups[std::size_t(group)];
    if (!in_range(index, qsizetype(open.items.size())))
        return;
    // The string is copied whole: open refers into the workspace's list, which the commit step
    // changes while the editor still holds references to the name and body.
    const Macro item = open.items[std::size_t(index)];
    const auto done = _run_editor(QStringLiteral("edit_item"), item.name, item.body,
                                  [this, group, index](const MacroEdit& edit) {
                                      Workspace& ws = win.macro_workspace();
                                      if (edit.action == u"save")
                                          return ws.update_macro_item(group, index, edit.name, edit.body);
                                      return ws.delete_macro_item(group, index);
                                  });
    if (done)
        _after_edit();
}

// ---- Button and language ---------------------------------------------------

void MacroMenus::sync_button()
{
    ChromeButton* button = win.macro_btn();
    if (!button)
        return;
    button->set_label(text(win.lang(), "macro_title"));
    button->set_icon_name(QStringLiteral("terminal"));
    // A click may already have flipped the button's own check mark, so it is set from _open, also
    // when toggle refused to open. The label's width varies with the language, hence the new fit
    // of the column afterwards.
    button->setChecked(_open);
    win.fit_send_column();
}

void MacroMenus::retranslate()
{
    editor->apply_language(win.lang());
    sync_button();
    // Besides the texts this measures the group level again, since its floor depends on the
    // language.
    refresh();
}

}  // namespace nv
