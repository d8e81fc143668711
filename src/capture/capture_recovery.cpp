#include "capture/capture_recovery.h"

#include "capture/capture_error.h"

#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv {

namespace {

const char* const LOCK_NAME = ".lock";
// A folder without its lock is being made, or was left by a build that
// took none; only once it is this old does a sweep remove it.
constexpr auto UNLOCKED_GRACE = std::chrono::seconds(60);

QString journal_of(const QString& path) { return path + QStringLiteral("-journal"); }

void copy_with_times(const QString& from, const QString& to)
{
    namespace fs = std::filesystem;
    std::error_code failed;
    const fs::path source = from.toStdString();
    const fs::path target = to.toStdString();
    fs::copy_file(source, target, failed);
    if (!failed)
        fs::last_write_time(target, fs::last_write_time(source, failed), failed);
    if (failed)
        throw os_error(failed.value(), from);
}

// What tells one state of a file from another: device, inode, size and
// modification time; empty when there is no such file.
QByteArray file_state(const QString& path)
{
    struct stat info {};
    if (::stat(path.toUtf8().constData(), &info) != 0)
        return {};
    QByteArray state;
    for (const long long field :
         {static_cast<long long>(info.st_dev), static_cast<long long>(info.st_ino),
          static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
          static_cast<long long>(info.st_mtim.tv_nsec)})
        state += QByteArray::number(field) + ' ';
    return state;
}

QByteArray capture_state(const QString& path)
{
    return file_state(path) + '|' + file_state(journal_of(path));
}

// True when the folder is this user's own, a real folder and not a link.
bool owned_folder(const QByteArray& path, struct stat& info)
{
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

bool is_stale(const QByteArray& folder, const struct stat& info)
{
    const QByteArray lock = folder + '/' + LOCK_NAME;
    const int fd = ::open(lock.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const bool missing = errno == ENOENT;
        const auto age = std::chrono::system_clock::now()
                         - std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
        return missing && age > UNLOCKED_GRACE;
    }
    // A live reader holds the lock; a dead one's went with its process.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

}  // namespace

// ---- RecoveryCopy ----------------------------------------------------------------

std::shared_ptr<const RecoveryCopy> RecoveryCopy::make(const QString& path, const RollBack& roll_back)
{
    std::shared_ptr<RecoveryCopy> made(new RecoveryCopy);
    QByteArray folder = (QDir::tempPath() + u'/' + QLatin1StringView(FOLDER_PREFIX)).toUtf8() + "XXXXXX";
    if (!::mkdtemp(folder.data()))  // a new folder only this user can enter
        throw os_error(errno, QString::fromUtf8(folder));
    made->_folder = QString::fromUtf8(folder);
    made->_lock = ::open((folder + '/' + LOCK_NAME).constData(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made->_lock < 0 || ::flock(made->_lock, LOCK_EX) != 0)
        throw os_error(errno, made->_folder);
    made->_file = made->_folder + u'/' + QFileInfo(path).fileName();
    copy_with_times(path, made->_file);
    if (QFileInfo::exists(journal_of(path)))
        copy_with_times(journal_of(path), journal_of(made->_file));
    roll_back(made->_file);
    return made;
}

RecoveryCopy::~RecoveryCopy()
{
    if (!_folder.isEmpty())
        QDir(_folder).removeRecursively();
    if (_lock >= 0)
        ::close(_lock);  // after the folder went: no sweep takes it for stale meanwhile
}

// ---- RecoveryCopies --------------------------------------------------------------

RecoveryCopies::RecoveryCopies() { remove_stale_recovery_copies(); }

std::shared_ptr<const RecoveryCopy> RecoveryCopies::copy_of(const QString& path,
                                                            const RecoveryCopy::RollBack& roll_back)
{
    std::lock_guard guard(_lock);
    const QByteArray state = capture_state(path);
    for (auto kept = _kept.begin(); kept != _kept.end(); ++kept) {
        if (kept->path != path)
            continue;
        if (kept->state == state) {
            Kept latest = std::move(*kept);
            _kept.erase(kept);
            return _kept.emplace_back(std::move(latest)).copy;
        }
        _kept.erase(kept);  // the file changed: that copy shows an older state
        break;
    }
    std::shared_ptr<const RecoveryCopy> copy = RecoveryCopy::make(path, roll_back);
    // A file that changed while it was copied is read once but not kept.
    if (capture_state(path) != state)
        return copy;
    _kept.push_back(Kept{path, state, copy});
    if (_kept.size() > KEPT)
        _kept.pop_front();
    return copy;
}

// ---- Sweep -----------------------------------------------------------------------

int remove_stale_recovery_copies(const QString& temporary)
{
    const QByteArray base = temporary.toUtf8();
    DIR* listing = ::opendir(base.constData());
    if (!listing)
        return 0;
    int removed = 0;
    const std::string_view prefix(RecoveryCopy::FOLDER_PREFIX);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name.substr(0, prefix.size()) != prefix)
            continue;
        const QByteArray folder = base + '/' + entry->d_name;
        struct stat info {};
        if (owned_folder(folder, info) && is_stale(folder, info)
            && QDir(QString::fromUtf8(folder)).removeRecursively())
            ++removed;
    }
    ::closedir(listing);
    return removed;
}

}  // namespace nv
