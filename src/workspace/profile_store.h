#pragma once
// The profile that all instances of one user share: preferences, display
// windows, sessions and string groups in "profile.json" in the shared home,
// while each instance keeps the values that belong to it alone in its own
// "workspace.json". Every change of the profile is a three-way merge under
// the lock file "profile.lock".

#include "json_form.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

namespace nv {

class Workspace;

// Keys that stay with the instance and never enter the shared profile.
inline constexpr std::array<const char*, 6> LOCAL_PREFS = {"geometry",          "rail_width",
                                                           "sidebar_collapsed", "always_on_top",
                                                           "macro_group_width", "macro_string_width"};
inline constexpr std::array<const char*, 5> LOCAL_SESSION = {"draft", "history", "input_mode", "repeat",
                                                             "log_auto"};
inline constexpr std::array<const char*, 1> LOCAL_WINDOW = {"wlog_on"};
inline constexpr std::array<const char*, 3> SELECTION_KEYS = {"selected_session_id", "current_window_id",
                                                              "next_window_ordinal"};

inline constexpr int PROFILE_LOCK_WAIT_MS = 3000;
inline constexpr char PROFILE_BUSY_TEXT[] = "共享配置暂时被其他实例占用";

// The shared profile of a workspace document, revision 1, sharing nothing with it.
Json profile_from_data(const Json& document);

class ProfileStore {
public:
    // KELDRIN_SHARED_HOME, else the instance's data folder.
    static QString shared_home();

    // `local_path` is the instance's "workspace.json". Touches no file.
    explicit ProfileStore(const QString& local_path);

    // Fills the workspace from the shared profile with this instance's own
    // values laid over it. Throws OsError when the lock cannot be taken or
    // the profile cannot be written.
    void load(Workspace& workspace);
    // Merges this instance's changes into the profile, writes the local file
    // and, when there are any, the conflicts; answers the conflict names.
    // Throws OsError when the lock cannot be taken or a file cannot be written.
    QStringList publish(const Workspace& workspace);
    // True once for each change of the profile by another instance.
    bool changed_externally();

    const QString& local_path() const { return _local_path; }
    const QString& home() const { return _home; }
    const QString& path() const { return _path; }
    const QString& lock_path() const { return _lock_path; }
    const std::optional<Json>& baseline() const { return _baseline; }
    std::int64_t seen_revision() const { return _seen_revision; }
    bool external_notice() const { return _external_notice; }

private:
    bool is_shared_home_instance() const;
    QString beside_local(const char* name) const;
    Json build_profile(Workspace& workspace, const std::optional<Json>& local) const;
    void import_local(Workspace& workspace, Json& profile, const std::optional<Json>& local) const;

    QString _local_path;
    QString _home;
    QString _path;
    QString _lock_path;
    std::optional<Json> _baseline;
    std::int64_t _seen_revision = 0;
    bool _external_notice = false;
};

}  // namespace nv
