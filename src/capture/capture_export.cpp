// Exports of a capture: raw bytes of one source and direction, or UTF-8
// text lines. The output goes to a temporary sibling of the target that
// takes the target's name only once it is complete, so a failed or
// cancelled export leaves nothing behind and never half a file.

#include "capture/capture_read.h"

#include "capture/capture_file.h"
#include "capture/capture_rows.h"
#include "private_files.h"
#include "stream/render.h"
#include "text_rules.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv {

using capture_detail::RowDecoder;
using capture_detail::RowQuery;
using capture_detail::RowWalker;
using capture_detail::StoredRow;

namespace {

// write() appends a row whole before comparing, so the buffer can pass this 1 MiB mark by up to
// one row.
constexpr qsizetype FLUSH_BYTES = 1 << 20;

// Compares device and inode, which sees through symbolic and hard links; a path that cannot be
// examined counts as different.
bool same_file(const QString& a, const QString& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(a.toUtf8().constData(), &first) == 0 && ::stat(b.toUtf8().constData(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The absolute target, refused when it is the capture or one of its journals.
QString export_target(const QString& capture, const QString& target)
{
    const QString path = QFileInfo(target).absoluteFilePath();
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const QString guarded = capture + QLatin1StringView(suffix);
        // The name is compared too, because a journal that does not exist yet has no inode to
        // match.
        if (path == guarded || same_file(path, guarded))
            throw value_error(QStringLiteral("不能覆盖采集源文件及其日志文件"));
    }
    return path;
}

// A new file beside the target, named after it with a random part.
class ExportFile {
public:
    ExportFile(const QString& target, bool overwrite) : _target(target), _overwrite(overwrite)
    {
        for (int attempt = 0; _fd < 0; ++attempt) {
            const QString random = QString::number(QRandomGenerator::system()->generate(), 16);
            // Staying in the target's directory keeps both names on one file system, which
            // rename() and link() in commit() require.
            _temporary = target + u'.' + random + QStringLiteral(".tmp");
            _fd = create_private_file(_temporary);
            // A taken name leads to another random one, until the 101st attempt fails as well;
            // other errors throw at once.
            if (_fd < 0 && (errno != EEXIST || attempt == 100))
                throw os_error(errno, _temporary);
        }
    }
    // Without a commit this removes the partial file. After link() it removes only the extra name,
    // and after rename() the temporary name is already gone.
    ~ExportFile()
    {
        if (_fd >= 0)
            ::close(_fd);
        ::unlink(_temporary.toUtf8().constData());
    }
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    void write(QByteArrayView bytes)
    {
        _buffer.append(bytes);
        // Counts bytes when accepted, including those still in the buffer.
        _written += bytes.size();
        if (_buffer.size() >= FLUSH_BYTES)
            _flush();
    }
    std::int64_t written() const { return _written; }

    // Gives the complete file the target's name: replacing the target with
    // overwrite, else only when no file has that name.
    void commit()
    {
        _flush();
        // The data must reach the disk before the name does, or a crash could leave the target's
        // name on an incomplete file.
        if (::fsync(_fd) != 0)
            throw os_error(errno, _temporary);
        const int closed = ::close(_fd);
        // Cleared before the result is checked, so the destructor cannot close a number that may
        // already belong to another file.
        _fd = -1;
        if (closed != 0)
            throw os_error(errno, _temporary);
        const QByteArray from = _temporary.toUtf8();
        const QByteArray to = _target.toUtf8();
        // link() fails when the target exists, so the check and the placing are one step; rename()
        // replaces an old target in one step.
        const int placed = _overwrite ? ::rename(from.constData(), to.constData())
                                      : ::link(from.constData(), to.constData());
        if (placed != 0)
            throw os_error(errno, _target);
    }

private:
    void _flush()
    {
        qsizetype done = 0;
        while (done < _buffer.size()) {
            // write() may take only part: if 4096 bytes go out, the next call starts at offset
            // 4096.
            const ssize_t n = ::write(_fd, _buffer.constData() + done,
                                      static_cast<size_t>(_buffer.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw os_error(errno, _temporary);
            done += n;
        }
        _buffer.clear();
    }

    QString _target;
    bool _overwrite;
    QString _temporary;
    int _fd = -1;
    QByteArray _buffer;
    std::int64_t _written = 0;
};

// Both ends are inclusive and a missing one is open: 10 to 12 accepts 10, 11 and 12.
bool in_range(std::int64_t id, const EventRange& range)
{
    return (!range.first || id >= *range.first) && (!range.last || id <= *range.last);
}

}  // namespace

std::int64_t CaptureReader::export_raw(const QString& target, const QString& source, const QString& direction,
                                       const EventRange& range, const CancelFlag* cancel,
                                       bool overwrite) const
{
    _check_open();
    if (!_sources.contains(utf8(source)) || (direction != u"rx" && direction != u"tx"))
        throw value_error(QStringLiteral("原始字节导出必须选择一路串口和一个方向"));
    // Created after the checks, so bad arguments leave no temporary file.
    ExportFile file(export_target(_path, target), overwrite);
    RowQuery query;
    query.filter = {source, direction};
    // The direction filter alone still lets the non-data kinds through; this narrows the rows to
    // the bytes wanted.
    query.kind = direction;
    query.range = range;
    query.with_texts = false;
    query.chunked = _time_index;
    RowWalker walker(_db, std::move(query), cancel);
    while (const StoredRow* row = walker.next())
        file.write(row->data);
    // Catches a cancel that arrives after the last row, while the target is still untouched.
    check_cancel(cancel);
    file.commit();
    return file.written();
}

void CaptureReader::export_text(const QString& target, const TextExportOptions& options) const
{
    auto walker = _walker(options.filter, options.cancel);
    RowDecoder decoder(_sources, options.codec);
    ExportFile file(export_target(_path, target), options.overwrite);
    capture_detail::RowText text;
    for (std::int64_t index = 0; const StoredRow* row = walker->next(); ++index) {
        // Rows outside the range are decoded as well, since the row before its first id may leave
        // half a character or a colour that continues into it.
        decoder.decode(*row, index, text);
        if (!capture_detail::is_data(row->type) || !in_range(row->id, options.range))
            continue;
        const QString body = options.invisible ? show_invisible_text(text.text)
                                               : capture_detail::joined(text.spans);
        // A row whose bytes are all held back still gets a line, with an empty body; the character
        // appears in the line of the row that completes it.
        const QString line = from_utf8(row->wall) + u' ' + decoder.name_of(*row->sid) + u' '
                             + (row->type == capture_detail::RowKind::rx ? QStringLiteral("RX")
                                                                         : QStringLiteral("TX"))
                             + u' ' + body + u'\n';
        file.write(line.toUtf8());
    }
    check_cancel(options.cancel);
    file.commit();
}

}  // namespace nv
