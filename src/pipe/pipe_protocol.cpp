#include "pipe/pipe_protocol.h"

#include "paths.h"
#include "text_rules.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace nv {

namespace {

// A folder this user owns and nobody else may enter.
bool is_private_folder(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

QString private_runtime_folder()
{
    const QString runtime = env_value("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && is_private_folder(runtime))
        return runtime;
    const QString own = QDir::tempPath() + QStringLiteral("/keldrin-%1").arg(::geteuid());
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    return is_private_folder(own) ? own : QString();
}

}  // namespace

QString server_name(const QString& folder)
{
    const QFileInfo info(folder.isEmpty() ? data_home() : folder);
    QString path = info.canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(info.absoluteFilePath());
    const QByteArray digest =
        QCryptographicHash::hash(case_fold(path).toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("keldrin-agent-") + QString::fromLatin1(digest.left(24));
}

QString socket_path(const QString& name)
{
    const QString folder = private_runtime_folder();
    return folder.isEmpty() ? QString() : folder + u'/' + name;
}

QByteArray json_line(const Json& message)
{
    return QByteArray::fromStdString(dump_line(message)) + '\n';
}

std::optional<QByteArrayView> first_line(const QByteArray& buffer)
{
    const qsizetype end = buffer.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    return QByteArrayView(buffer.constData(), end);
}

}  // namespace nv
