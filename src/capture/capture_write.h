#pragma once
// One raw capture: the sessions' workers offer their chunks and state events
// from their own threads; the writer thread "uart-capture" creates the
// capture file, attaches the sources, commits the events in batches and,
// at the end, records the final state, stop reason, error and counters.

#include "capture/capture_file.h"
#include "capture/event_flag.h"
#include "clock.h"
#include "json_form.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace nv {

class CaptureTask;

// A session's side of a capture, implemented by its serial worker.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Writer thread, once, before any event is written: offers "source_start"
    // at the source's boundary with `metadata` as info and attaches only when
    // that offer is accepted. Throws when it cannot start; the task then fails
    // with the exception's text.
    virtual void capture_start(CaptureTask& task, const QString& sid, const Json& metadata) = 0;
    // Writer thread, at the stop and again when the writer ends: when attached
    // to `task`, offers the stop form of "source_end" and detaches; otherwise
    // does nothing. May throw; the task then fails with the text.
    virtual void capture_stop(CaptureTask& task) = 0;
    // GUI thread: offers "configuration" when the session's metadata changed.
    virtual void capture_configuration(const Json& metadata) = 0;
};

struct CaptureSourceEntry {
    QString sid;  // the session id
    std::shared_ptr<CaptureSource> source;
    Json metadata = Json::object();  // session_metadata of the session
};

struct CaptureSnapshot {
    QString state;
    QString error;
    QString reason;
    QString path;
    std::int64_t accepted_bytes = 0;
    std::int64_t saved_bytes = 0;
    std::int64_t queued_bytes = 0;
    std::int64_t saved_events = 0;
    std::int64_t rejected_bytes = 0;
    std::int64_t file_bytes = 0;
    std::int64_t sources = 0;
    std::int64_t active_sources = 0;
};

// The snapshot as the capture commands answer it, keys in the order above.
Json to_json(const CaptureSnapshot& snapshot);

// Shared by its holder and by its writer thread, which keeps it alive until
// the file is closed: a task is never destroyed while its writer runs.
class CaptureTask : public std::enable_shared_from_this<CaptureTask> {
public:
    // Throws the value error "采集来源或方向无效" for no sources, a repeated
    // session id or a direction other than "all", "rx" and "tx". Creates nothing.
    static std::shared_ptr<CaptureTask> create(const QString& path, std::vector<CaptureSourceEntry> sources,
                                               const QString& direction = QStringLiteral("all"),
                                               std::int64_t max_bytes = CAPTURE_BYTES,
                                               std::int64_t max_events = CAPTURE_EVENTS);
    ~CaptureTask();
    CaptureTask(const CaptureTask&) = delete;
    CaptureTask& operator=(const CaptureTask&) = delete;

    const QString path;  // absolute
    const std::vector<CaptureSourceEntry> sources;
    const QString direction;
    const std::int64_t max_bytes;
    const std::int64_t max_events;

    // Starts the writer thread (once).
    void start();
    CaptureSnapshot snapshot() const;
    // The first error counts: later ones are ignored. Sets the stop flag.
    void fail(const QString& reason);
    // The first reason counts. Sets the stop flag.
    void stop(const QString& reason = QStringLiteral("user_stop"));
    // The last source to close stops the capture with "all_sources_closed".
    void source_closed(const QString& sid);
    // Any thread. True when queued or filtered out by the direction; false
    // when refused (after an error or the end, or a full backlog). `data`
    // only for "rx" and "tx"; `when` and `mono` default to now; `sequence` is
    // the worker's event number (0 for the capture's own kinds); `info`
    // defaults to {}.
    bool offer(const QString& sid, const QString& kind, QByteArray data = {},
               std::optional<WallTime> when = std::nullopt, std::optional<double> mono = std::nullopt,
               std::int64_t sequence = 0, const Json& info = nullptr);

    // Waits up to `seconds` for the end of the attach phase, after which
    // every source that started has placed its start boundary; true when it ended.
    bool wait_attached(double seconds) const;
    // The sessions whose source has placed its start boundary, in source order.
    QStringList started_sources() const;

    // Set when the writer has finished and the file is closed.
    const EventFlag& done() const { return _done; }
    // The first error, "" while healthy.
    QString error() const;

    // Set by the first host that reports this task's failure to agents.
    bool _agent_error_reported = false;

private:
    struct Queued {
        std::string sid;
        std::string kind;
        std::string wall;
        double mono = 0;
        std::int64_t sequence = 0;
        QByteArray data;
        std::string info;
        std::int64_t cost = 0;
    };
    using Batch = std::vector<Queued>;

    CaptureTask(const QString& path, std::vector<CaptureSourceEntry> sources, const QString& direction,
                std::int64_t max_bytes, std::int64_t max_events);

    void _run();
    void _attach_sources();
    void _detach_sources();
    void _write_until_drained();
    Batch _take_batch(bool wake_on_stop);
    void _commit_batch(const Batch& batch);
    void _write_end();
    void _write_failure_end();
    void _fail_locked(const QString& reason);
    void _stop_locked(const QString& reason);

    class Writer;  // the connection and statements of the writer thread
    std::unique_ptr<Writer> _writer;

    std::chrono::steady_clock::time_point _last_commit{};  // the writer thread's own

    mutable std::mutex _lock;       // guards everything below
    std::condition_variable _wake;  // an event queued, a full batch, or the stop flag set
    std::deque<Queued> _queue;
    // The writer holds a started batch open for more events; only a full
    // batch or the stop flag wakes it then.
    bool _gathering = false;
    bool _stop = false;
    bool _closed = false;  // the writer takes no more events
    QString _state = QStringLiteral("starting");
    QString _error;
    QString _reason;
    std::int64_t _accepted_bytes = 0;
    std::int64_t _saved_bytes = 0;
    std::int64_t _queued_bytes = 0;
    std::int64_t _saved_events = 0;
    std::int64_t _rejected_bytes = 0;
    std::int64_t _queued_cost = 0;
    std::int64_t _file_bytes = 0;
    QStringList _active;   // session ids not yet closed or detached, in source order
    QStringList _started;  // session ids whose capture_start succeeded, in source order

    EventFlag _attached;  // the attach phase is over (also when it failed)
    EventFlag _done;
    std::thread _thread;
};

}  // namespace nv
