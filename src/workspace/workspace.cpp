/*
 * Keeps the windows, the selection and the string groups of a workspace consistent while they are
 * edited. An operation looks up its target, checks its input and only then changes anything, so a
 * refusal leaves the state as it was and answers with an error code. Sessions refer to windows by
 * id, which is why closing a window first moves its sessions elsewhere. The string groups are
 * addressed by position instead, and are read from stored documents in a grouped or a flat form.
 * The filters at the end compare case-folded text.
 */
#include "workspace/workspace.h"

#include "i18n.h"
#include "text_rules.h"
#include "workspace/values.h"

#include <QUuid>

#include <algorithm>

namespace nv {

namespace {

const QString WINDOW_PREFIX = QStringLiteral("窗口");

// The ordinal indexes the numeral table unchecked, so a caller keeps it from 0 to below
// MAX_WINDOWS.
QString window_name(int ordinal)
{
    return WINDOW_PREFIX + QChar(WINDOW_NUMERALS[static_cast<std::size_t>(ordinal)]);
}

// The size is cast to signed for the comparison; cast the other way, an index of -1 would become a
// huge unsigned number.
template <typename Items>
bool in_range(const Items& items, qsizetype index)
{
    return index >= 0 && index < static_cast<qsizetype>(items.size());
}

// One string of a document's group or legacy list, when it passes the item rule.
std::optional<Macro> read_macro(const Json& entry)
{
    if (!entry.is_object())
        return std::nullopt;
    // The name is stripped but the body is kept with its spaces. Both go through json_text, so a
    // stored name of 5 is read as "5".
    const QString name = strip(json_text(json_member(entry, "name")));
    const QString body = json_text(json_member(entry, "body"));
    if (name.isEmpty() || is_blank(body))
        return std::nullopt;
    return Macro{name, body};
}

// Entries that fail the item rule are left out and the others keep their order; a value that is
// not an array gives an empty list.
std::vector<Macro> read_macros(const Json& list)
{
    std::vector<Macro> items;
    if (!list.is_array())
        return items;
    for (const Json& entry : list)
        if (auto macro = read_macro(entry))
            items.push_back(std::move(*macro));
    return items;
}

}  // namespace

// Id128 is the form without braces or hyphens. The version digit of a UUID is the 13th, so the 12
// digits kept here are all random.
QString new_id() { return QUuid::createUuid().toString(QUuid::Id128).left(12); }

Workspace::Workspace(WallClock now, MonoClock mono) : now(std::move(now)), mono(std::move(mono)) {}

Workspace fresh_workspace(WallClock now, MonoClock mono)
{
    Workspace workspace(std::move(now), std::move(mono));
    // No window is current yet, so add_window also makes this one current.
    workspace.add_window();
    return workspace;
}

// ---- lookups ---------------------------------------------------------------

Session* Workspace::session(QStringView sid)
{
    // Both overloads share the const search. Casting const away is sound because this overload
    // runs on a non-const workspace.
    return const_cast<Session*>(std::as_const(*this).session(sid));
}

const Session* Workspace::session(QStringView sid) const
{
    if (sid.isEmpty())
        return nullptr;
    const auto it = std::find_if(sessions.begin(), sessions.end(),
                                 [&](const Session& s) { return s.id == sid; });
    return it == sessions.end() ? nullptr : &*it;
}

ViewWindow* Workspace::window(QStringView wid)
{
    return const_cast<ViewWindow*>(std::as_const(*this).window(wid));
}

const ViewWindow* Workspace::window(QStringView wid) const
{
    if (wid.isEmpty())
        return nullptr;
    const auto it = std::find_if(windows.begin(), windows.end(),
                                 [&](const ViewWindow& w) { return w.id == wid; });
    return it == windows.end() ? nullptr : &*it;
}

// ---- windows and selection -------------------------------------------------

OpResult Workspace::add_window()
{
    if (windows.size() >= MAX_WINDOWS)
        return err(QStringLiteral("window_limit"));
    const auto taken = [this](const QString& name) {
        return std::any_of(windows.begin(), windows.end(),
                           [&](const ViewWindow& w) { return w.name == name; });
    };
    QString name;
    // The ordinal moves on even when its name is taken, so names are not reused
    // in a row after closing; a taken name falls back to the first free one.
    if (next_window_ordinal >= 0 && next_window_ordinal < MAX_WINDOWS) {
        // With windows 0 and 1 made and 1 closed again, the next window gets numeral 2, not 1. If
        // a renamed window already has that name, the counter still moves on and the loop below
        // looks from 0 for a free one.
        const QString candidate = window_name(next_window_ordinal++);
        if (!taken(candidate))
            name = candidate;
    }
    for (int i = 0; name.isEmpty() && i < MAX_WINDOWS; ++i)
        if (!taken(window_name(i)))
            name = window_name(i);
    if (name.isEmpty())
        name = WINDOW_PREFIX;

    ViewWindow added;
    added.id = new_id();
    added.name = name;
    windows.push_back(added);
    // A window added later does not take over as the current one.
    if (!current_window_id)
        current_window_id = added.id;
    return ok(added.id);
}

OpResult Workspace::rename_window(QStringView wid, QStringView name)
{
    ViewWindow* target = window(wid);
    if (!target)
        return err(QStringLiteral("bad_window"));
    const QString stripped = strip(name);
    if (stripped.isEmpty())
        return err(QStringLiteral("empty_window_name"));
    target->name = stripped;
    return ok();
}

// Refuses to close the last window, or one with sessions that have no valid new home. The checks
// come before the first change, so a refusal moves no session.
OpResult Workspace::close_window(QStringView wid, const QHash<QString, QString>& rebind)
{
    if (windows.size() <= 1)
        return err(QStringLiteral("last_window"));
    const ViewWindow* closing = window(wid);
    if (!closing)
        return err(QStringLiteral("bad_window"));
    // A copy, because erase_if below destroys or overwrites the window that `closing` points to,
    // and the id is still needed after that.
    const QString closing_id = closing->id;

    std::vector<Session*> bound;
    for (Session& s : sessions)
        if (s.window_id == closing_id)
            bound.push_back(&s);
    // A session's new window must be named in `rebind`, differ from the closing one and exist.
    const auto has_new_window = [&](const Session* s) {
        const auto it = rebind.constFind(s->id);
        return it != rebind.constEnd() && *it != closing_id && window(*it);
    };
    if (!bound.empty() && (rebind.isEmpty() || !std::all_of(bound.begin(), bound.end(), has_new_window)))
        return err(QStringLiteral("need_rebind"));

    for (Session* s : bound)
        s->window_id = rebind.value(s->id);
    std::erase_if(windows, [&](const ViewWindow& w) { return w.id == closing_id; });
    _line_cache.remove(closing_id);
    // More than one window was there at the start, so front() exists after the erase.
    if (current_window_id == closing_id)
        current_window_id = windows.front().id;
    return ok();
}

OpResult Workspace::select_window(QStringView wid)
{
    const ViewWindow* target = window(wid);
    if (!target)
        return err(QStringLiteral("bad_window"));
    current_window_id = target->id;
    return ok();
}

// Also brings the session's window to the front, whereas select_window leaves the selected session
// alone.
OpResult Workspace::select_session(QStringView sid)
{
    const Session* target = session(sid);
    if (!target)
        return err(QStringLiteral("not_found"));
    selected_session_id = target->id;
    current_window_id = target->window_id;
    return ok();
}

// ---- string groups ---------------------------------------------------------

namespace {

// The stripped name, or the refusal of a blank one.
std::optional<OpResult> refuse_name(QStringView name, QString& stripped)
{
    stripped = strip(name);
    if (stripped.isEmpty())
        return err(QStringLiteral("empty_name"));
    return std::nullopt;
}

// The name is checked before the body, so an item with both blank is refused as empty_name.
std::optional<OpResult> refuse_macro(QStringView name, QStringView body, QString& stripped)
{
    if (auto refused = refuse_name(name, stripped))
        return refused;
    if (is_blank(body))
        return err(QStringLiteral("empty_body"));
    return std::nullopt;
}

OpResult not_found() { return err(QStringLiteral("not_found")); }

}  // namespace

OpResult Workspace::add_macro_group(QStringView name)
{
    QString stripped;
    if (auto refused = refuse_name(name, stripped))
        return *refused;
    macro_groups.push_back(MacroGroup{stripped, {}});
    return ok();
}

OpResult Workspace::update_macro_group(qsizetype index, QStringView name)
{
    QString stripped;
    // The text is checked before the position: a blank name at a bad index answers empty_name, not
    // not_found.
    if (auto refused = refuse_name(name, stripped))
        return *refused;
    if (!in_range(macro_groups, index))
        return not_found();
    macro_groups[static_cast<std::size_t>(index)].name = stripped;
    return ok();
}

OpResult Workspace::delete_macro_group(qsizetype index)
{
    if (!in_range(macro_groups, index))
        return not_found();
    // Groups behind the deleted one move up by one, so positions read before the call no longer
    // fit them.
    macro_groups.erase(macro_groups.begin() + index);
    return ok();
}

qsizetype Workspace::macro_item_count() const
{
    qsizetype count = 0;
    for (const MacroGroup& group : macro_groups)
        count += static_cast<qsizetype>(group.items.size());
    return count;
}

OpResult Workspace::add_macro_item(qsizetype group_index, QStringView name, QStringView body)
{
    QString stripped;
    if (auto refused = refuse_macro(name, body, stripped))
        return *refused;
    if (!in_range(macro_groups, group_index))
        return not_found();
    // Only the name is stripped; the body is stored as given, with leading and trailing spaces.
    macro_groups[static_cast<std::size_t>(group_index)].items.push_back(Macro{stripped, body.toString()});
    return ok();
}

OpResult Workspace::update_macro_item(qsizetype group_index, qsizetype item_index, QStringView name,
                                      QStringView body)
{
    QString stripped;
    if (auto refused = refuse_macro(name, body, stripped))
        return *refused;
    if (!in_range(macro_groups, group_index))
        return not_found();
    auto& items = macro_groups[static_cast<std::size_t>(group_index)].items;
    if (!in_range(items, item_index))
        return not_found();
    items[static_cast<std::size_t>(item_index)] = Macro{stripped, body.toString()};
    return ok();
}

OpResult Workspace::delete_macro_item(qsizetype group_index, qsizetype item_index)
{
    if (!in_range(macro_groups, group_index))
        return not_found();
    auto& items = macro_groups[static_cast<std::size_t>(group_index)].items;
    if (!in_range(items, item_index))
        return not_found();
    items.erase(items.begin() + item_index);
    return ok();
}

std::vector<MacroGroup> Workspace::_load_macro_groups(const Json& data, const QString& language)
{
    std::vector<MacroGroup> groups;
    const Json& groups_value = json_member(data, "macro_groups");
    // Only an absent or null "macro_groups" falls through to the flat list. An empty array, or a
    // value of another type, gives no groups even when "macros" has entries.
    if (!groups_value.is_null()) {
        if (!groups_value.is_array())
            return groups;
        for (const Json& entry : groups_value) {
            if (!entry.is_object())
                continue;
            const QString name = strip(json_text(json_member(entry, "name")));
            if (name.isEmpty())
                continue;
            // A group with a valid name stays even when none of its items can be read.
            groups.push_back(MacroGroup{name, read_macros(json_member(entry, "items"))});
        }
        return groups;
    }
    // Documents before string groups kept one flat list.
    std::vector<Macro> legacy = read_macros(json_member(data, "macros"));
    if (!legacy.empty())
        groups.push_back(MacroGroup{tr(language, QStringLiteral("macro_group_default")), std::move(legacy)});
    return groups;
}

// ---- filters ---------------------------------------------------------------

QString normalize_macro_query(QStringView text) { return case_fold(strip(text)); }

bool macro_group_visible(QStringView name, QStringView query)
{
    const QString needle = normalize_macro_query(query);
    return needle.isEmpty() || case_fold(name).contains(needle);
}

bool macro_item_visible(QStringView name, QStringView body, QStringView query)
{
    const QString needle = normalize_macro_query(query);
    // The item shows when the query occurs anywhere in its name or its body, regardless of case:
    // "at" finds a body "send AT".
    return needle.isEmpty() || case_fold(name).contains(needle) || case_fold(body).contains(needle);
}

}  // namespace nv
