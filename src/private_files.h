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
// A new file for writing, 0600, in place of whatever had the name (a file of
// another mode, a link, a FIFO that would block the open): its descriptor, or
// -1 with errno set.
int rewrite_private_file(const QString& path) noexcept;

// Why a small file cannot be written at `path`, found by writing one beside
// it: the system's reason followed by the path ("No space left on device:
// /home/u/.keldrin/profile.lock"). For callers such as QLockFile that only
// tell that they failed.
QString creation_failure(const QString& path);

}  // namespace nv
