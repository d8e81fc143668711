#pragma once
// Recovery copies of capture files whose writer died inside a transaction.
// A read-only connection cannot roll the hot journal back, so readers read
// a private copy that was rolled back instead; the file and its journal are
// never touched.

#include <QByteArray>
#include <QDir>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace nv {

// A rolled-back copy in a folder of its own under the temporary folder,
// removed with its last user. The folder's lock is held for its whole life,
// so that a sweep tells it from what a killed process left behind.
class RecoveryCopy {
public:
    // Rolls the journal beside a copy back into it: opens the copy for writing.
    using RollBack = std::function<void(const QString& copy)>;
    static constexpr const char* FOLDER_PREFIX = "uartcap-recovery-";

    // Copies `path` and its "-journal" (times kept) and rolls the copy back.
    static std::shared_ptr<const RecoveryCopy> make(const QString& path, const RollBack& roll_back);
    ~RecoveryCopy();
    RecoveryCopy(const RecoveryCopy&) = delete;
    RecoveryCopy& operator=(const RecoveryCopy&) = delete;

    const QString& file() const { return _file; }

private:
    RecoveryCopy() = default;

    QString _folder;
    QString _file;
    int _lock = -1;
};

// Copies kept for reuse, one per file and state of the file and its
// journal, so that the readers of one process copy a large capture once
// rather than at every read. Making one removes the stale copies of this
// user first.
class RecoveryCopies {
public:
    static constexpr size_t KEPT = 4;  // files whose copies are kept, the latest used

    RecoveryCopies();
    std::shared_ptr<const RecoveryCopy> copy_of(const QString& path, const RecoveryCopy::RollBack& roll_back);

private:
    struct Kept {
        QString path;
        QByteArray state;  // of the file and its journal when copied
        std::shared_ptr<const RecoveryCopy> copy;
    };
    std::mutex _lock;
    std::deque<Kept> _kept;  // the latest used last
};

// Removes this user's recovery folders that no live process holds: those
// of a reader that was killed. Returns how many went.
int remove_stale_recovery_copies(const QString& temporary = QDir::tempPath());

}  // namespace nv
