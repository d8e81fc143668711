#pragma once
// The user's data is the user's alone, whatever the umask: every folder made
// for it is 0700 and every file written into it 0600, so that other local
// users can neither list the sessions nor read the captured traffic.

#include <QString>

namespace nv {

// Creates the folder with its missing parents, each new one 0700. When the
// folder itself already existed and belongs to this user, others lose their
// access to it (an older run may have made it under a loose umask); parents
// that existed are left alone. Throws OsError.
void make_private_folder(const QString& path);
// As make_private_folder, but answers false instead of throwing.
bool try_make_private_folder(const QString& path) noexcept;

// A new file (it must not exist yet) open for writing, 0600: its descriptor,
// or -1 with errno set.
int create_private_file(const QString& path) noexcept;
// A file created or truncated for writing, 0600 even when it existed under
// another mode: its descriptor, or -1 with errno set.
int rewrite_private_file(const QString& path) noexcept;

}  // namespace nv
