/*
 * Derives a socket name from a data folder, finds a private place for that socket, and frames
 * messages as lines. server_name hashes the folder's path, so two processes given the same folder
 * reach the same name without talking to each other; socket_place then takes the first candidate
 * folder that is short enough and private. Nothing is remembered between calls: each looks at the
 * environment and the file system again.
 */
#include "pipe/pipe_protocol.h"

#include "paths.h"
#include "text_rules.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace nv {

namespace {

// A folder this user owns and nobody else may enter.
bool is_private_folder(const QString& path)
{
    // lstat judges a symbolic link as a link, so one is refused wherever it points.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// The user's home folder: HOME, else the account's own (Qt would give "/").
QString home_folder()
{
    if (const QString home = env_value("HOME"); !home.isEmpty())
        return home;
    const passwd* user = ::getpwuid(::geteuid());
    return user && user->pw_dir ? QFile::decodeName(user->pw_dir) : QString();
}

struct Candidate {
    QString folder;
    bool made_here;  // ours to create when it is missing
};

std::vector<Candidate> candidate_folders()
{
    std::vector<Candidate> candidates;
    if (const QString runtime = env_value("XDG_RUNTIME_DIR"); !runtime.isEmpty())
        candidates.push_back({runtime, false});
    if (const QString home = home_folder(); !home.isEmpty())
        candidates.push_back({home + QStringLiteral("/.keldrin-agent"), true});
    candidates.push_back({QDir::tempPath() + QStringLiteral("/keldrin-%1").arg(::geteuid()), true});
    return candidates;
}

}  // namespace

QString server_name(const QString& folder)
{
    const QFileInfo info(folder.isEmpty() ? data_home() : folder);
    QString path = info.canonicalFilePath();
    // The canonical path is empty while the folder does not exist.
    if (path.isEmpty())
        path = QDir::cleanPath(info.absoluteFilePath());
    const QByteArray digest =
        QCryptographicHash::hash(case_fold(path).toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("keldrin-agent-") + QString::fromLatin1(digest.left(24));
}

SocketPlace socket_place(const QString& name)
{
    QStringList problems;
    for (const auto& [folder, made_here] : candidate_folders()) {
        const QString path = folder + u'/' + name;
        // A name from server_name has 38 bytes, so with the slash a folder of up to 68 bytes fits
        // into 107.
        if (QFile::encodeName(path).size() > MAX_SOCKET_PATH_BYTES) {
            problems << QStringLiteral("%1 is longer than the %2 bytes a local socket allows")
                            .arg(path)
                            .arg(MAX_SOCKET_PATH_BYTES);
            continue;
        }
        // The result is ignored because mkdir also fails for an existing folder; the test below
        // decides either way.
        if (made_here)
            ::mkdir(QFile::encodeName(folder).constData(), 0700);
        if (is_private_folder(folder))
            return {path, {}};
        problems << QStringLiteral("%1 is no folder of this user's alone").arg(folder);
    }
    return {{},
            QStringLiteral("no private folder for the agent pipe: ") + problems.join(QStringLiteral("; "))};
}

QString socket_path(const QString& name) { return socket_place(name).path; }

QByteArray json_line(const Json& message) { return QByteArray::fromStdString(dump_line(message)) + '\n'; }

std::optional<QByteArrayView> first_line(const QByteArray& buffer)
{
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    // The view points into `buffer` and is valid only while that stays unchanged. A lone line
    // break gives an empty view, not nullopt.
    return QByteArrayView(buffer.constData(), end);
}

}  // namespace nv
