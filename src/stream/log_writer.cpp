/*
 * Lines enter through offer, wait in a bounded deque and are encoded and written one at a time by
 * run on a second thread. One mutex guards the queue and the stop and done flags, while the drop
 * counter and failure flag are atomics because they are also used outside it. close queues an end
 * marker behind the waiting lines and waits for done, so those lines are written first if nothing
 * fails. A failed open or write ends the writer, and offer refuses lines from then on.
 */
#include "stream/log_writer.h"

#include "stream/codec.h"
#include "codec_error.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

#ifdef Q_OS_LINUX
#include <pthread.h>
#endif

namespace nv {

namespace {

const QString UTF16 = QStringLiteral("utf-16");
constexpr char UTF16_LE_BOM[] = "\xFF\xFE";

// The line in the character set, each character that the set cannot hold
// written as "?". Most lines encode whole; only a refused one is taken apart.
QByteArray encode_replacing(const QString& line, const QString& encoding)
{
    try {
        return encode_text(line, encoding);
    } catch (const CodecError&) {
    }
    // The mark is encoded in the target set too, as one character may take more than one byte
    // there. An error here is not caught locally: it reaches run and ends the writer.
    const QByteArray mark = encode_text(QStringLiteral("?"), encoding);
    QByteArray out;
    const qsizetype size = line.size();
    for (qsizetype i = 0; i < size;) {
        const bool pair
            = line.at(i).isHighSurrogate() && i + 1 < size && line.at(i + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        try {
            out += encode_text(QStringView(line).mid(i, units), encoding);
        } catch (const CodecError&) {
            out += mark;
        }
        i += units;
    }
    return out;
}

void name_this_thread()
{
#ifdef Q_OS_LINUX
    // Linux limits thread names to 15 characters plus the terminator; a longer name would be
    // refused.
    pthread_setname_np(pthread_self(), "log-writer");
#endif
}

}  // namespace

struct LogWriter::State {
    State(const QString& path, const QString& encoding, bool append, int max_queue) :
        path(path),
        encoding(encoding),
        append(append),
        max_queue(static_cast<std::size_t>(std::max(1, max_queue)))
    {
    }

    const QString path;
    const QString encoding;
    const bool append;
    // At least 1, even when 0 or less is asked for: with 0, close would pop from an empty queue to
    // make room for its marker.
    const std::size_t max_queue;

    std::mutex mutex;
    std::condition_variable wake;              // an entry or the stop flag for the writer
    std::condition_variable finished;          // the writer ended, for close
    std::deque<std::optional<QString>> queue;  // nullopt is the stop marker
    bool stop = false;
    bool done = false;

    std::atomic<std::int64_t> dropped{0};
    // error_text is written once by the writer thread, before `failed` is published.
    std::atomic<bool> failed{false};
    QString error_text;

    void fail(const QString& text)
    {
        // The relaxed load is enough because only the writer thread calls fail. The first error
        // stays, so error_text never changes once readers may look at it.
        if (failed.load(std::memory_order_relaxed))
            return;
        error_text = text.isEmpty() ? QStringLiteral("log file error") : text;
        failed.store(true, std::memory_order_release);
    }

    // The next line to write, or nullopt when the writer should end.
    std::optional<QString> next()
    {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return !queue.empty() || stop; });
        if (queue.empty())
            return std::nullopt;
        std::optional<QString> entry = std::move(queue.front());
        queue.pop_front();
        return entry;
    }
};

LogWriter::LogWriter(const QString& path, const QString& encoding, bool append, int max_queue) :
    _state(std::make_shared<State>(path, encoding, append, max_queue))
{
    // The thread gets its own copy of the shared pointer, which keeps the state alive after a
    // detach.
    _thread = std::thread(&LogWriter::run, _state);
}

LogWriter::~LogWriter() { close(); }

bool LogWriter::offer(const QString& line)
{
    State& s = *_state;
    {
        std::lock_guard lock(s.mutex);
        const bool refused
            = s.failed.load(std::memory_order_acquire) || s.stop || s.queue.size() >= s.max_queue;
        if (refused) {
            ++s.dropped;
            return false;
        }
        s.queue.emplace_back(line);
    }
    s.wake.notify_one();
    return true;
}

void LogWriter::close(double timeout_s)
{
    if (_closed)
        return;
    _closed = true;
    State& s = *_state;
    std::unique_lock lock(s.mutex);
    s.stop = true;
    // The marker makes room for itself: the oldest line is the one given up.
    if (s.queue.size() >= s.max_queue) {
        // With max_queue 2 and lines A and B waiting, an offer of C is refused; close then drops A
        // and leaves B and the marker, so dropped has grown by 2.
        s.queue.pop_front();
        ++s.dropped;
    }
    s.queue.emplace_back(std::nullopt);
    s.wake.notify_one();
    const auto timeout = std::chrono::duration<double>(std::max(0.0, timeout_s));
    // The wait releases the mutex, which the writer needs to take lines and to set done. If the
    // writer has already failed, done is set and this returns at once.
    const bool finished = s.finished.wait_for(lock, timeout, [&s] { return s.done; });
    lock.unlock();
    if (finished) {
        _thread.join();
    } else {
        ++s.dropped;
        _thread.detach();  // it owns its state and ends after its current write
    }
}

std::int64_t LogWriter::dropped() const { return _state->dropped.load(); }

QString LogWriter::error() const
{
    // The acquire load pairs with the release store in fail, so error_text is fully written before
    // it is read here.
    return _state->failed.load(std::memory_order_acquire) ? _state->error_text : QString();
}

const QString& LogWriter::path() const { return _state->path; }
const QString& LogWriter::encoding() const { return _state->encoding; }
bool LogWriter::append() const { return _state->append; }

void LogWriter::run(const std::shared_ptr<State>& state)
{
    name_this_thread();
    State& s = *state;
    try {
        QFile file(s.path);
        const QIODevice::OpenMode mode
            = QIODevice::Unbuffered
              | (s.append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate);
        // Checked before opening, so an unknown set neither creates nor truncates the file.
        if (!encoding_of(s.encoding)) {
            s.fail(QStringLiteral("unknown character set: ") + s.encoding);
        } else if (!file.open(mode)) {
            s.fail(file.errorString());
        } else if (s.encoding == UTF16 && file.size() == 0 && file.write(UTF16_LE_BOM, 2) != 2) {
            s.fail(file.errorString());
        } else {
            while (std::optional<QString> line = s.next()) {
                const QByteArray bytes = encode_replacing(*line, s.encoding);
                if (file.write(bytes) != bytes.size() || !file.flush()) {
                    s.fail(file.errorString());
                    ++s.dropped;
                    break;
                }
            }
        }
    } catch (const std::exception& e) {
        // An exception leaving a thread function would terminate the program; caught here, it
        // becomes the error text and done is still set.
        s.fail(QString::fromLocal8Bit(e.what()));
    }
    {
        std::lock_guard lock(s.mutex);
        // Set under the mutex so that close cannot miss it between testing done and going to
        // sleep. The file object is already destroyed, so a close that sees done finds the file
        // closed.
        s.done = true;
    }
    s.finished.notify_all();
}

}  // namespace nv
