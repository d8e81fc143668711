#pragma once
// Writes the lines of one session or window log on a thread of its own behind
// a bounded queue, so that neither the interface nor the serial processing
// ever waits for the disk.

#include <QString>

#include <cstdint>
#include <memory>
#include <thread>

namespace nv {

class LogWriter {
public:
    static constexpr int DEFAULT_MAX_QUEUE = 200;
    static constexpr double CLOSE_TIMEOUT_S = 1.5;

    // Starts the writer thread at once; the file is opened on that thread, so
    // construction never fails because of it. `encoding` is one of the
    // character sets of the logs; `append` false overwrites an existing file.
    LogWriter(const QString& path, const QString& encoding, bool append,
              int max_queue = DEFAULT_MAX_QUEUE);
    // Closes with the default timeout when the owner has not closed yet.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Queues one line that already ends with its line feed; never waits.
    // False, and one more dropped line, when the queue is full, the writer
    // failed or the writer was closed.
    bool offer(const QString& line);
    // Lets the writer finish what is queued, waiting at most `timeout_s`; a
    // writer still busy then is left to finish on its own and counts one more
    // dropped line. Later calls do nothing.
    void close(double timeout_s = CLOSE_TIMEOUT_S);

    // Lines lost so far. Safe to read while the writer runs.
    std::int64_t dropped() const;
    // The first error of opening or writing the file; empty while none.
    QString error() const;

    const QString& path() const;
    const QString& encoding() const;
    bool append() const;

private:
    struct State;
    static void run(const std::shared_ptr<State>& state);

    // Shared with the thread, which may outlive this object after a timed-out close.
    std::shared_ptr<State> _state;
    std::thread _thread;
    bool _closed = false;
};

}  // namespace nv
