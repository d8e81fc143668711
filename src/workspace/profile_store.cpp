#include "workspace/profile_store.h"

#include "paths.h"
#include "private_files.h"
#include "text_rules.h"
#include "workspace/document.h"
#include "workspace/values.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <vector>

namespace nv {

namespace {

const QString PROFILE_FILE = QStringLiteral("profile.json");
const QString LOCK_FILE = QStringLiteral("profile.lock");
constexpr char IMPORTED_MARKER[] = "profile-imported";
constexpr char CONFLICTS_FILE[] = "profile-conflicts.json";

template <std::size_t N>
bool listed(const std::array<const char*, N>& keys, const std::string& key)
{
    return std::any_of(keys.begin(), keys.end(), [&](const char* k) { return key == k; });
}

// Equality as the stored values mean it: the order of an object's keys does
// not count, and 1 equals 1.0.
bool same(const Json& a, const Json& b)
{
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size())
            return false;
        for (const auto& [key, value] : a.items()) {
            const auto other = b.find(key);
            if (other == b.end() || !same(value, *other))
                return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array())
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const Json& x, const Json& y) { return same(x, y); });
    return a == b;
}

std::int64_t revision_of(const Json& profile)
{
    const std::optional<std::int64_t> revision = whole_number(json_member(profile, "revision"));
    return revision && *revision > 0 ? *revision : 1;
}

// The revision after `revision`; it only grows, and stops at the largest number.
std::int64_t next_revision(std::int64_t revision)
{
    return revision < std::numeric_limits<std::int64_t>::max() ? revision + 1 : revision;
}

Json without(const Json& object, auto keys)
{
    Json out = Json::object();
    for (const auto& [key, value] : object.items())
        if (!listed(keys, key))
            out[key] = value;
    return out;
}

// The objects of a list member; anything else counts as no items.
Json items_of(const Json& document, const char* key)
{
    Json out = Json::array();
    const Json& list = json_member(document, key);
    if (list.is_array())
        for (const Json& item : list)
            if (item.is_object())
                out.push_back(item);
    return out;
}

Json stripped_items(const Json& document, const char* key, auto local_keys)
{
    Json out = Json::array();
    for (const Json& item : items_of(document, key))
        out.push_back(without(item, local_keys));
    return out;
}

// A profile read from disk in the shape the merge relies on; a hand-edited
// profile of another shape is repaired rather than trusted.
Json normalized(const Json& profile)
{
    Json out = profile;
    out["revision"] = revision_of(profile);
    if (!json_member(profile, "prefs").is_object())
        out["prefs"] = Json::object();
    out["windows"] = items_of(profile, "windows");
    out["sessions"] = items_of(profile, "sessions");
    if (!json_member(profile, "macro_groups").is_array())
        out["macro_groups"] = Json::array();
    return out;
}

std::optional<Json> read_profile(const QString& path)
{
    std::optional<Json> profile = read_workspace(path);
    if (!profile || profile->empty())
        return std::nullopt;
    return normalized(*profile);
}

const Json* find_by_id(const Json& list, const Json& id)
{
    for (const Json& item : list)
        if (same(json_member(item, "id"), id))
            return &item;
    return nullptr;
}

void remove_by_id(Json& list, const Json& id)
{
    Json kept = Json::array();
    for (Json& item : list)
        if (!same(json_member(item, "id"), id))
            kept.push_back(std::move(item));
    list = std::move(kept);
}

void put_by_id(Json& list, const Json& item)
{
    for (Json& existing : list) {
        if (same(json_member(existing, "id"), json_member(item, "id"))) {
            existing = item;
            return;
        }
    }
    list.push_back(item);
}

bool name_taken(const Json& list, const Json& item)
{
    const Json& id = json_member(item, "id");
    const Json& name = json_member(item, "name");
    return std::any_of(list.begin(), list.end(), [&](const Json& other) {
        return !same(json_member(other, "id"), id) && same(json_member(other, "name"), name);
    });
}

QString id_text(const Json& id)
{
    return id.is_string() ? from_utf8(id.get<std::string>()) : from_utf8(dump_line(id));
}

struct ListMerge {
    Json merged;
    std::vector<Json> conflicting_ids;
    QStringList conflicts;
};

// Three-way merge of one list of items matched by "id". `renames_collide`:
// a name given here that another item took meanwhile is a conflict too, so
// that the list never holds one name twice.
ListMerge merge_items(const Json& base, const Json& candidate, const Json& latest, const QString& label,
                      bool renames_collide)
{
    ListMerge out{latest, {}, {}};
    std::vector<Json> ids;
    for (const Json* list : {&candidate, &base})
        for (const Json& item : *list) {
            const Json& id = json_member(item, "id");
            if (std::none_of(ids.begin(), ids.end(), [&](const Json& known) { return same(known, id); }))
                ids.push_back(id);
        }
    for (const Json& id : ids) {
        const Json* before = find_by_id(base, id);
        const Json* after = find_by_id(candidate, id);
        const Json* current = find_by_id(out.merged, id);
        if (before && after ? same(*before, *after) : before == after)
            continue;
        const auto differs = [](const Json* a, const Json* b) { return a && b ? !same(*a, *b) : a != b; };
        const bool named_here = after
                                && (!before
                                    || (renames_collide
                                        && !same(json_member(*before, "name"), json_member(*after, "name"))));
        const bool collides = named_here && name_taken(out.merged, *after);
        if (collides || (differs(current, before) && differs(current, after))) {
            out.conflicting_ids.push_back(id);
            out.conflicts << label + QLatin1Char(':') + id_text(id);
            continue;
        }
        remove_by_id(out.merged, id);
        if (after)
            out.merged.push_back(*after);
    }
    return out;
}

// The base list after a merge: what went through is now common ground; what
// conflicted keeps its old entry, so the conflict is found again next time.
void advance_base(Json& base, const Json& candidate, const std::vector<Json>& conflicting)
{
    const auto conflicted = [&](const Json& id) {
        return std::any_of(conflicting.begin(), conflicting.end(),
                           [&](const Json& c) { return same(c, id); });
    };
    for (const Json& item : candidate)
        if (!conflicted(json_member(item, "id")))
            put_by_id(base, item);
    Json kept = Json::array();
    for (Json& item : base) {
        const Json& id = json_member(item, "id");
        if (find_by_id(candidate, id) || conflicted(id))
            kept.push_back(std::move(item));
    }
    base = std::move(kept);
}

// The profile with this instance's own values from its local document.
Json overlay(const Json& profile, const std::optional<Json>& local)
{
    Json out = profile;
    if (!local)
        return out;
    const Json& local_prefs = json_member(*local, "prefs");
    for (const char* key : LOCAL_PREFS)
        if (local_prefs.is_object() && local_prefs.contains(key))
            out["prefs"][key] = local_prefs.at(key);
    const auto lay_over = [&](const char* list, auto keys) {
        const Json local_items = items_of(*local, list);
        for (Json& item : out[list]) {
            const Json* mine = find_by_id(local_items, json_member(item, "id"));
            for (const char* key : keys)
                if (mine && mine->contains(key))
                    item[key] = mine->at(key);
        }
    };
    lay_over("windows", LOCAL_WINDOW);
    lay_over("sessions", LOCAL_SESSION);
    for (const char* key : SELECTION_KEYS)
        if (local->contains(key))
            out[key] = local->at(key);
    return out;
}

QString same_file_key(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// "profile.lock" held for one read-modify-write of the profile.
class ProfileLock {
public:
    ProfileLock(const QString& home, const QString& lock_path) : _lock(lock_path)
    {
        make_private_folder(home);
        if (_lock.tryLock(PROFILE_LOCK_WAIT_MS))
            return;
        // Only a lock that another process holds is "busy"; a full disk or a
        // folder without write access is told as what it is.
        if (_lock.error() == QLockFile::LockFailedError)
            throw OsError(QString::fromUtf8(PROFILE_BUSY_TEXT));
        throw OsError(creation_failure(lock_path));
    }

private:
    QLockFile _lock;  // unlocks when destroyed, on every way out
};

}  // namespace

Json profile_from_data(const Json& document)
{
    Json profile = Json::object();
    profile["version"] = 2;
    profile["revision"] = 1;
    const Json& prefs = json_member(document, "prefs");
    profile["prefs"] = prefs.is_object() ? without(prefs, LOCAL_PREFS) : Json::object();
    profile["windows"] = stripped_items(document, "windows", LOCAL_WINDOW);
    profile["sessions"] = stripped_items(document, "sessions", LOCAL_SESSION);
    const Json& groups = json_member(document, "macro_groups");
    profile["macro_groups"] = groups.is_array() ? groups : Json::array();
    return profile;
}

QString ProfileStore::shared_home() { return nv::shared_home(); }

ProfileStore::ProfileStore(const QString& local_path)
    : _local_path(local_path),
      _home(shared_home()),
      _path(QDir(_home).filePath(PROFILE_FILE)),
      _lock_path(QDir(_home).filePath(LOCK_FILE))
{
}

void ProfileStore::load(Workspace& workspace)
{
    const std::optional<Json> local = read_workspace(_local_path);
    Json profile;
    {
        const ProfileLock lock(_home, _lock_path);
        std::optional<Json> existing = read_profile(_path);
        const bool rebuilt = !existing;
        if (existing) {
            profile = std::move(*existing);
        } else {
            profile = build_profile(workspace, local);
            write_workspace(_path, profile);
        }
        // A rebuilt profile may lack what this instance brought in long ago:
        // without it the overlay would drop those items and the next save
        // would take them out of the local file too.
        if (!is_shared_home_instance() && (rebuilt || !QFileInfo::exists(beside_local(IMPORTED_MARKER))))
            import_local(workspace, profile, local);
    }
    load_dict(workspace, overlay(profile, local));
    _seen_revision = revision_of(profile);
    _baseline = std::move(profile);
}

QStringList ProfileStore::publish(const Workspace& workspace)
{
    const Json document = to_dict(workspace);
    const Json candidate = profile_from_data(document);
    Json base = _baseline ? *_baseline : candidate;
    QStringList conflicts;
    std::int64_t revision = 0;
    {
        const ProfileLock lock(_home, _lock_path);
        const std::optional<Json> on_disk = read_profile(_path);
        const Json latest = on_disk ? *on_disk : base;
        if (revision_of(latest) > _seen_revision)
            _external_notice = true;
        Json merged = latest;

        for (const auto& [key, value] : json_member(candidate, "prefs").items()) {
            const Json& before = json_member(base["prefs"], key);
            if (same(value, before))
                continue;
            const Json& current = json_member(json_member(latest, "prefs"), key);
            if (!same(current, before) && !same(current, value)) {
                conflicts << QStringLiteral("prefs:") + from_utf8(key);
                continue;
            }
            merged["prefs"][key] = value;
            base["prefs"][key] = value;
        }
        for (const char* list : {"windows", "sessions"}) {
            ListMerge result = merge_items(base[list], json_member(candidate, list),
                                           json_member(latest, list), QString::fromLatin1(list),
                                           list == std::string("sessions"));
            merged[list] = std::move(result.merged);
            conflicts << result.conflicts;
            advance_base(base[list], json_member(candidate, list), result.conflicting_ids);
        }
        const Json& groups = json_member(candidate, "macro_groups");
        if (!same(groups, base["macro_groups"])) {
            const Json& current = json_member(latest, "macro_groups");
            if (!same(current, base["macro_groups"]) && !same(current, groups)) {
                conflicts << QStringLiteral("macro_groups");
            } else {
                merged["macro_groups"] = groups;
                base["macro_groups"] = groups;
            }
        }

        revision = revision_of(latest);
        if (!same(merged, latest)) {
            revision = next_revision(revision);
            merged["revision"] = revision;
            write_workspace(_path, merged);
        }
    }
    _baseline = std::move(base);
    _seen_revision = revision;

    save(workspace, _local_path);
    if (!conflicts.isEmpty()) {
        Json record = Json::object();
        record["conflicts"] = Json::array();
        for (const QString& name : conflicts)
            record["conflicts"].push_back(utf8(name));
        record["profile_revision"] = _seen_revision;
        record["local_snapshot"] = document;
        write_workspace(beside_local(CONFLICTS_FILE), record);
    }
    return conflicts;
}

bool ProfileStore::changed_externally()
{
    if (_external_notice) {
        _external_notice = false;
        return true;
    }
    // Polled without the lock: a file caught unreadable now is no change now,
    // and never a reason to move the shared profile aside.
    const std::optional<Json> profile = peek_workspace(_path);
    if (!profile)
        return false;
    const std::int64_t revision = revision_of(*profile);
    if (revision <= _seen_revision)
        return false;
    _seen_revision = revision;
    return true;
}

bool ProfileStore::is_shared_home_instance() const
{
    return same_file_key(_local_path)
           == same_file_key(QDir(_home).filePath(QStringLiteral("workspace.json")));
}

QString ProfileStore::beside_local(const char* name) const
{
    return QFileInfo(_local_path).dir().filePath(QString::fromLatin1(name));
}

// A first profile: from the primary instance's own older file when there is
// one (validated and migrated by loading it); else from this instance's own
// file, so that a profile lost in a shared folder of its own is rebuilt from
// what the instance holds, never from nothing; else from the workspace as it is.
Json ProfileStore::build_profile(Workspace& workspace, const std::optional<Json>& local) const
{
    std::optional<Json> source = read_workspace(QDir(_home).filePath(QStringLiteral("workspace.json")));
    if (!source && !is_shared_home_instance())
        source = local;
    if (source)
        load_dict(workspace, *source);
    return profile_from_data(to_dict(workspace));
}

// A numbered instance brings its own older windows and sessions into the
// profile once; those whose id or name the profile already has stay out.
void ProfileStore::import_local(Workspace& workspace, Json& profile, const std::optional<Json>& local) const
{
    if (local) {
        // An old notation of patterns is converted by loading the document once.
        Json document = *local;
        if (is_version_one(document)) {
            load_dict(workspace, document);
            document = to_dict(workspace);
        }
        const Json imported = profile_from_data(document);
        bool appended = false;
        for (const char* list : {"windows", "sessions"}) {
            Json& target = profile[list];
            for (const Json& item : json_member(imported, list)) {
                const bool known = std::any_of(target.begin(), target.end(), [&](const Json& have) {
                    return same(json_member(have, "id"), json_member(item, "id"))
                           || same(json_member(have, "name"), json_member(item, "name"));
                });
                if (!known) {
                    target.push_back(item);
                    appended = true;
                }
            }
        }
        if (appended) {
            profile["revision"] = next_revision(revision_of(profile));
            write_workspace(_path, profile);
        }
    }
    write_file(beside_local(IMPORTED_MARKER), QByteArray::number(revision_of(profile)));
}

}  // namespace nv
