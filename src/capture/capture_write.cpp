/*
 * Records events from several sources into a new SQLite file, with one writer thread doing all the
 * database work. offer() builds an event on the caller's thread and queues it under _lock; the
 * writer thread takes events in batches and commits each batch as one transaction. stop() and
 * fail() only set flags and wake that thread, which then detaches the sources, drains the queue
 * and writes the closing meta rows. _lock guards the queue, the counters and the state, and is
 * released before slow work such as commits and calls into sources. A task is made by create(),
 * runs once through start(), and is done only when the connection is closed.
 */
#include "capture/capture_write.h"

#include "capture/capture_error.h"
#include "capture/sqlite_db.h"
#include "private_files.h"
#include "text_rules.h"

#include <sqlite3.h>

#include <QFileInfo>

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace nv {

namespace {

const QString INVALID_SOURCES = QStringLiteral("采集来源或方向无效");
const QString QUEUE_OVERFLOW = QStringLiteral("queue_overflow");
const QString ALL_SOURCES_CLOSED = QStringLiteral("all_sources_closed");

// How long the writer waits for new events between batches.
constexpr auto BATCH_WAIT = std::chrono::milliseconds(50);
// A reader's shared lock holds a commit off (delete journal mode); readers
// read in short statements, so the writer retries a busy commit this long
// before it gives the capture up.
constexpr auto BUSY_PATIENCE = std::chrono::seconds(30);
// SQLite itself waits about this long for a lock before a call reports busy. The retry loop in
// patiently() has no sleep of its own and relies on this wait to avoid spinning.
constexpr int BUSY_TIMEOUT_MS = 1000;

// Makes the path absolute and follows symbolic links in the part that exists, since the capture
// file itself is usually not there yet. Each failure falls back to a plainer absolute path instead
// of throwing.
QString resolved(const QString& path)
{
    std::error_code failed;
    const std::filesystem::path absolute = std::filesystem::absolute(path.toStdString(), failed);
    if (failed)
        return QFileInfo(path).absoluteFilePath();
    const std::filesystem::path real = std::filesystem::weakly_canonical(absolute, failed);
    return QString::fromStdString((failed ? absolute : real).lexically_normal().string());
}

// Compares each pair once, which is quadratic but suits a short list. Session ids must be unique
// because _active is kept and emptied by id alone.
bool has_duplicate(const std::vector<CaptureSourceEntry>& sources)
{
    for (size_t i = 0; i < sources.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (sources[i].sid == sources[j].sid)
                return true;
        }
    }
    return false;
}

// The low byte of an extended SQLite code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and
// 517 & 0xFF gives 5, SQLITE_BUSY. The kind is tested first because a code of another kind could
// be the same number.
bool is_busy(const CaptureError& error)
{
    return error.kind == CaptureErrorKind::sqlite && (error.code & 0xFF) == SQLITE_BUSY;
}

// Every exception of this code base carries its text as UTF-8.
QString text_of(const std::exception& error) { return QString::fromUtf8(error.what()); }

using MetaRows = std::vector<std::pair<std::string, std::string>>;

}  // namespace

Json to_json(const CaptureSnapshot& s)
{
    return Json{
        {"state", utf8(s.state)},
        {"error", utf8(s.error)},
        {"reason", utf8(s.reason)},
        {"path", utf8(s.path)},
        {"accepted_bytes", s.accepted_bytes},
        {"saved_bytes", s.saved_bytes},
        {"queued_bytes", s.queued_bytes},
        {"saved_events", s.saved_events},
        {"rejected_bytes", s.rejected_bytes},
        {"file_bytes", s.file_bytes},
        {"sources", s.sources},
        {"active_sources", s.active_sources},
    };
}

// ---- The writer's connection -------------------------------------------------

class CaptureTask::Writer {
public:
    // Creates the file (it must not exist) and opens it with SQLite.
    explicit Writer(const QString& path) : _path(path.toStdString())
    {
        const int fd = create_private_file(path);
        if (fd < 0)
            throw os_error(errno, path);
        ::close(fd);
        // The descriptor is closed before this open because closing any descriptor of a file drops
        // the process's POSIX locks on it, including SQLite's. Without SQLITE_OPEN_CREATE a file
        // that has vanished is an error, not a new file with default permissions. NOMUTEX leaves
        // it to the task to use the connection from one thread at a time.
        db = sql::Database(_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        db.set_busy_timeout(BUSY_TIMEOUT_MS);
    }

    void create(const CaptureTask& task)
    {
        db.exec(capture_pragmas().c_str());
        // Schema, first meta rows and sources become visible together, so a reader finds either
        // none of them or all. A busy attempt is rolled back whole and can start again from BEGIN.
        patiently([&] {
            db.exec("BEGIN");
            db.exec(CAPTURE_SCHEMA);
            put_meta({{"state", "recording"},
                      {"started", utf8(now_text())},
                      {"direction", utf8(task.direction)},
                      {"format", "uartcap"},
                      {"error", ""},
                      {"reason", ""}});
            sql::Statement add = db.prepare("INSERT INTO sources (sid, metadata) VALUES (?, ?)");
            for (const CaptureSourceEntry& entry : task.sources) {
                // Bound text is not copied, so both strings are named locals that live until the
                // step is done.
                const std::string sid = utf8(entry.sid);
                const std::string metadata = dump_line(entry.metadata);
                add.bind_text(1, sid);
                add.bind_text(2, metadata);
                add.step();
                add.reset();
            }
            db.exec("COMMIT");
        });
        // Prepared only after the commit, since compiling it needs the events table to exist. It
        // is then reused for every batch.
        _insert = db.prepare("INSERT INTO events (sid, kind, wall, mono, sequence, data, info)"
                             " VALUES (?, ?, ?, ?, ?, ?, ?)");
    }

    // One transaction for the whole batch.
    void insert(const Batch& batch)
    {
        // A plain BEGIN takes no lock yet, so a busy error can come from an insert or from COMMIT.
        // Nothing is rolled back here; the caller runs this through patiently(), which does that.
        db.exec("BEGIN");
        for (const Queued& event : batch) {
            _insert.bind_text(1, event.sid);
            _insert.bind_text(2, event.kind);
            _insert.bind_text(3, event.wall);
            _insert.bind(4, event.mono);
            _insert.bind(5, event.sequence);
            _insert.bind_blob(6, event.data);
            _insert.bind_text(7, event.info);
            _insert.step();
            _insert.reset();
        }
        db.exec("COMMIT");
    }

    // Inserts or replaces meta rows; inside the caller's transaction when one is open.
    void put_meta(const MetaRows& rows)
    {
        sql::Statement put = db.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)");
        for (const auto& [key, value] : rows) {
            put.bind_text(1, key);
            put.bind_text(2, value);
            put.step();
            put.reset();
        }
    }

    void put_meta_committed(const MetaRows& rows)
    {
        db.exec("BEGIN");
        put_meta(rows);
        db.exec("COMMIT");
    }

    // Ends an open transaction, whatever it holds; never throws.
    void rollback() noexcept
    {
        // Autocommit is off only while a transaction is open. SQLite ends the transaction itself
        // after some errors, and a second ROLLBACK would then fail. The raw call ignores its
        // result, which keeps this noexcept.
        if (db.is_open() && !db.autocommit())
            sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }

    std::int64_t file_size() const
    {
        struct stat info {};
        return ::stat(_path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
    }

    // Runs `work` as one transaction; a transaction that a reader's lock
    // holds off is rolled back and run again, for up to BUSY_PATIENCE.
    template <typename Work>
    void patiently(Work&& work)
    {
        // `work` must open its own transaction and change nothing outside the database, as it may
        // run several times. The deadline is tested only after a failure, so it runs at least
        // once, and an attempt begun just before the deadline may end after it. Exceptions other
        // than CaptureError pass through with the transaction still open.
        const auto deadline = std::chrono::steady_clock::now() + BUSY_PATIENCE;
        for (;;) {
            try {
                work();
                return;
            } catch (const CaptureError& error) {
                rollback();
                if (!is_busy(error) || std::chrono::steady_clock::now() >= deadline)
                    throw;
            }
        }
    }

    // Declared before _insert, so that the statement is destroyed first and the connection closes
    // after it.
    sql::Database db;

private:
    std::string _path;
    sql::Statement _insert;
};

// ---- Task ----------------------------------------------------------------------

std::shared_ptr<CaptureTask> CaptureTask::create(const QString& path, std::vector<CaptureSourceEntry> sources,
                                                 const QString& direction, std::int64_t max_bytes,
                                                 std::int64_t max_events)
{
    if (sources.empty() || has_duplicate(sources) || !is_direction(direction))
        throw value_error(INVALID_SOURCES);
    // The task must be owned by a shared_ptr from the beginning, because start() calls
    // shared_from_this().
    return std::shared_ptr<CaptureTask>(
        new CaptureTask(path, std::move(sources), direction, max_bytes, max_events));
}

CaptureTask::CaptureTask(const QString& path, std::vector<CaptureSourceEntry> sources,
                         const QString& direction, std::int64_t max_bytes, std::int64_t max_events)
    : path(resolved(path)),
      sources(std::move(sources)),
      direction(direction),
      max_bytes(max_bytes),
      max_events(max_events)
{
    // The parameter of the same name has been moved from, so the loop must go through `this` to
    // reach the member.
    for (const CaptureSourceEntry& entry : this->sources)
        _active.append(entry.sid);
}

CaptureTask::~CaptureTask()
{
    // The writer holds a reference until it ends, so it has ended or is
    // ending here; on its own thread it cannot join itself.
    if (_thread.joinable()) {
        if (_thread.get_id() == std::this_thread::get_id())
            _thread.detach();
        else
            _thread.join();
    }
}

// The thread's lambda holds a reference, so the task outlives its callers until _run() returns. A
// thread that has finished stays joinable until joined, so a second call does nothing even then.
void CaptureTask::start()
{
    std::lock_guard lock(_lock);
    if (_thread.joinable() || _done.is_set())
        return;
    _thread = std::thread([self = shared_from_this()] {
        pthread_setname_np(pthread_self(), "uart-capture");
        self->_run();
    });
}

// One lock covers all the counters, so they agree with each other: offer() raises accepted and
// queued together, and a commit moves bytes from queued to saved. With 100 bytes accepted and 60
// committed, 40 are queued.
CaptureSnapshot CaptureTask::snapshot() const
{
    std::lock_guard lock(_lock);
    return {_state,
            _error,
            _reason,
            path,
            _accepted_bytes,
            _saved_bytes,
            _queued_bytes,
            _saved_events,
            _rejected_bytes,
            _file_bytes,
            static_cast<std::int64_t>(sources.size()),
            static_cast<std::int64_t>(_active.size())};
}

QString CaptureTask::error() const
{
    std::lock_guard lock(_lock);
    return _error;
}

void CaptureTask::fail(const QString& reason)
{
    std::lock_guard lock(_lock);
    _fail_locked(reason);
}

void CaptureTask::stop(const QString& reason)
{
    std::lock_guard lock(_lock);
    _stop_locked(reason);
}

void CaptureTask::source_closed(const QString& sid)
{
    std::lock_guard lock(_lock);
    // removeOne() is false for an unknown or already removed id, so a repeated close cannot
    // request the stop again.
    if (_active.removeOne(sid) && _active.isEmpty())
        _stop_locked(ALL_SOURCES_CLOSED);
}

// The caller holds _lock. The first error stands, and later ones, often its consequences, do not
// replace it. The empty string means no error.
void CaptureTask::_fail_locked(const QString& reason)
{
    if (_error.isEmpty())
        _error = reason;
    _stop = true;
    _wake.notify_all();
}

// The caller holds _lock. Unlike an error, a stop does not make offer() refuse events: sources may
// still deliver their last ones while they are being detached.
void CaptureTask::_stop_locked(const QString& reason)
{
    if (_reason.isEmpty())
        _reason = reason;
    _stop = true;
    _wake.notify_all();
}

bool CaptureTask::offer(const QString& sid, const QString& kind, QByteArray data,
                        std::optional<WallTime> when, std::optional<double> mono, std::int64_t sequence,
                        const Json& info)
{
    // An event of the unwanted direction is skipped, not refused: with direction "rx" a "tx" event
    // answers true and enters no counter. Kinds that carry no data pass whatever the direction.
    if (is_data_kind(kind) && direction != u"all" && direction != kind)
        return true;
    // Everything but the accounting is done before taking the lock, which
    // every source's worker and the writer share.
    Queued queued;
    queued.info = dump_line(info.is_null() ? Json::object() : info);
    // The fixed part makes events without data count too, so a flood of them still reaches the
    // limit.
    queued.cost = data.size() + static_cast<std::int64_t>(queued.info.size()) + EVENT_COST;
    queued.sid = utf8(sid);
    queued.kind = utf8(kind);
    queued.wall = utf8(when ? wall_text(*when) : now_text());
    // SQLite stores a NaN as NULL, which the NOT NULL column would refuse
    // together with the whole batch.
    queued.mono = mono && std::isfinite(*mono) ? *mono : monotonic_seconds();
    queued.sequence = sequence;
    // Taken before the move below, which leaves `data` without its bytes.
    const std::int64_t length = data.size();
    queued.data = std::move(data);

    std::lock_guard lock(_lock);
    if (!_error.isEmpty() || _closed) {
        _rejected_bytes += length;
        return false;
    }
    // Reaching max_bytes exactly is allowed: with a limit of 1000 and 900 queued, a cost of 100
    // fits and 101 ends the capture. Events queued before the overflow are still written. A batch
    // being committed still counts in _queued_cost, but no longer in _queue.size().
    if (_queued_cost + queued.cost > max_bytes || static_cast<std::int64_t>(_queue.size()) >= max_events) {
        _fail_locked(QUEUE_OVERFLOW);
        _rejected_bytes += length;
        return false;
    }
    _queued_bytes += length;
    _accepted_bytes += length;
    _queued_cost += queued.cost;
    _queue.push_back(std::move(queued));
    // While the writer gathers, it already has events and waits only for a full batch, so waking
    // it for each further event would be wasted work.
    if (!_gathering || _queue.size() >= static_cast<size_t>(BATCH_EVENTS))
        _wake.notify_one();
    return true;
}

// ---- Writer thread -------------------------------------------------------------

void CaptureTask::_run()
{
    try {
        _writer = std::make_unique<Writer>(path);
        _writer->create(*this);
        _attach_sources();
        {
            std::lock_guard lock(_lock);
            _state = _stop ? QStringLiteral("stopping") : QStringLiteral("running");
        }
        _attached.set();
        _write_until_drained();
        _write_end();
    } catch (const std::exception& failure) {
        fail(text_of(failure));
        // Set after a failure as well, so that nobody in wait_attached() waits for sources that
        // will never attach.
        _attached.set();
        _write_failure_end();
    }
    {
        std::lock_guard lock(_lock);
        _closed = true;  // nothing offered from now on could be written
    }
    _detach_sources();  // a no-op for sources already detached
    // Closes the connection before the final state and _done are set, so whoever waits for the end
    // finds the file released.
    _writer.reset();
    {
        std::lock_guard lock(_lock);
        _state = _error.isEmpty() ? QStringLiteral("completed") : QStringLiteral("interrupted");
    }
    _done.set();
}

bool CaptureTask::wait_attached(double seconds) const { return _attached.wait(seconds); }

QStringList CaptureTask::started_sources() const
{
    std::lock_guard lock(_lock);
    return _started;
}

void CaptureTask::_attach_sources()
{
    for (const CaptureSourceEntry& entry : sources) {
        {
            std::lock_guard lock(_lock);
            // Tested before each source, so a refusal ends the loop: if the second of three
            // refuses, the first is started and the third is never asked.
            if (_stop)
                return;
        }
        try {
            // Called without _lock, since a source that offers an event from inside this call
            // would otherwise deadlock.
            entry.source->capture_start(*this, entry.sid, entry.metadata);
            std::lock_guard lock(_lock);
            _started.append(entry.sid);
        } catch (const std::exception& refused) {
            fail(text_of(refused));
        }
    }
}

void CaptureTask::_detach_sources()
{
    // Goes through all sources, including those never started, and a source that throws does not
    // keep the rest from being detached.
    for (const CaptureSourceEntry& entry : sources) {
        try {
            entry.source->capture_stop(*this);
        } catch (const std::exception& refused) {
            fail(text_of(refused));
        }
        std::lock_guard lock(_lock);
        _active.removeOne(entry.sid);
    }
}

void CaptureTask::_write_until_drained()
{
    bool detached = false;
    for (;;) {
        bool stopping = false;
        {
            std::lock_guard lock(_lock);
            stopping = _stop && !detached;
            if (stopping)
                _state = QStringLiteral("stopping");
        }
        if (stopping) {
            _detach_sources();
            detached = true;
        }
        // _stop stays set after the sources are detached, so waking on it would end the wait at
        // once. Ignoring it gives late events one more BATCH_WAIT to arrive; only a wait that
        // brings none ends the loop.
        const Batch batch = _take_batch(!detached);
        if (!batch.empty())
            _commit_batch(batch);
        else if (detached)
            return;
    }
}

CaptureTask::Batch CaptureTask::_take_batch(bool wake_on_stop)
{
    std::unique_lock lock(_lock);
    const auto stop_wanted = [&] { return wake_on_stop && _stop; };
    _wake.wait_for(lock, BATCH_WAIT, [&] { return !_queue.empty() || stop_wanted(); });
    // Every commit syncs the file to disk, which costs far more than the
    // inserts: events that follow a commit closely wait for the next, at
    // most BATCH_WAIT after it. After a quiet spell the batch goes at once.
    if (!_queue.empty()) {
        _gathering = true;
        // With a commit at 0 ms, an event at 10 ms waits until 50 ms, while one at 80 ms finds the
        // deadline past and goes at once. A full batch or a stop ends the wait early.
        _wake.wait_until(lock, _last_commit + BATCH_WAIT,
                         [&] { return _queue.size() >= static_cast<size_t>(BATCH_EVENTS) || stop_wanted(); });
        _gathering = false;
    }
    Batch batch;
    const size_t count = std::min(_queue.size(), static_cast<size_t>(BATCH_EVENTS));
    batch.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        batch.push_back(std::move(_queue.front()));
        _queue.pop_front();
    }
    return batch;
}

void CaptureTask::_commit_batch(const Batch& batch)
{
    // Runs without _lock, so sources can go on offering during the disk sync. If it throws, the
    // accounting below is skipped and the batch's bytes stay counted as queued, not saved.
    _writer->patiently([&] { _writer->insert(batch); });
    std::int64_t bytes = 0;
    std::int64_t cost = 0;
    for (const Queued& event : batch) {
        bytes += event.data.size();
        cost += event.cost;
    }
    const std::int64_t size = _writer->file_size();
    _last_commit = std::chrono::steady_clock::now();
    std::lock_guard lock(_lock);
    _file_bytes = size;
    _saved_bytes += bytes;
    _saved_events += static_cast<std::int64_t>(batch.size());
    _queued_bytes -= bytes;
    _queued_cost -= cost;
}

void CaptureTask::_write_end()
{
    MetaRows rows;
    {
        std::lock_guard lock(_lock);
        // An error makes the capture "interrupted" even when every queued event was saved. The
        // values are copied under the lock and written after it is released, because the write may
        // wait long for a reader.
        rows = {{"state", _error.isEmpty() ? "completed" : "interrupted"},
                {"ended", utf8(now_text())},
                {"error", utf8(_error)},
                {"reason", utf8(_reason)},
                {"accepted_bytes", std::to_string(_accepted_bytes)},
                {"saved_bytes", std::to_string(_saved_bytes)},
                {"rejected_bytes", std::to_string(_rejected_bytes)},
                {"tx_boundary", std::string(TX_BOUNDARY.data(), TX_BOUNDARY.size())}};
    }
    _writer->patiently([&] { _writer->put_meta_committed(rows); });
}

void CaptureTask::_write_failure_end()
{
    // There is no writer when creating or opening the file failed, and then nothing can be
    // recorded in it.
    if (!_writer || !_writer->db.is_open())
        return;
    // An exception that patiently() does not catch can leave a transaction open, and the BEGIN
    // below would fail inside it.
    _writer->rollback();
    MetaRows rows;
    {
        std::lock_guard lock(_lock);
        rows = {{"state", "interrupted"},
                {"error", utf8(_error)},
                {"ended", utf8(now_text())},
                {"accepted_bytes", std::to_string(_accepted_bytes)},
                {"saved_bytes", std::to_string(_saved_bytes)},
                {"rejected_bytes", std::to_string(_rejected_bytes)}};
    }
    // This runs inside the catch handler of _run(), so an exception escaping here would leave the
    // thread and terminate the process.
    try {
        _writer->patiently([&] { _writer->put_meta_committed(rows); });
    } catch (const std::exception&) {
        // The file keeps what was committed; the task's error says what happened.
    }
}

}  // namespace nv
