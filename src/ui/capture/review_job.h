#pragma once
// One reading of a capture file for a review window, on a thread of its own
// with its own reader. The job's state is shared between the thread and the
// window: neither owns the other, so a window may close (or the main window
// end) while a job still reads. The thread is detached; it ends after its
// reader notices the cancel flag. Results reach the GUI thread by a queued
// call and are handed on only while the receiver exists and the job was not
// cancelled.

#include "capture/capture_read.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace nv {

// The named arguments of the reader calls; each operation reads its own.
struct ReviewOptions {
    std::int64_t offset = 0;
    ReadFilter filter{};
    QString codec = QStringLiteral("auto");
    QString query;
    bool hex_query = false;
    bool invisible = false;
    std::int64_t start = 0;
    QString value;
    bool by_time = false;
    QString target;
    EventRange range{};
};

// A summary ("open"), a page, a row index or none ("search", "locate"), or
// nothing (the exports).
using ReviewResult = std::variant<std::monostate, CaptureSummary, CapturePage, std::optional<std::int64_t>>;

struct ReviewMessage {
    int token = 0;
    QString operation;
    ReviewResult result;
    QString error;  // empty when the reading succeeded
};

class ReviewJob : public std::enable_shared_from_this<ReviewJob> {
public:
    using OnResult = std::function<void(const ReviewMessage&)>;
    using OnFinished = std::function<void()>;

    // The operations: "open", "page", "search", "locate", "export_text", "export_raw".
    static bool known(const QString& operation);

    ReviewJob(QString path, QString operation, ReviewOptions options, int token);

    const QString path;
    const QString operation;
    const ReviewOptions options;
    const int token;
    CancelFlag cancel;
    EventFlag done;  // set when the reading has ended, whatever the outcome

    // GUI thread, once: starts the thread "uart-review". Afterwards, on the
    // GUI thread, `on_result` gets the message (unless the job was cancelled
    // or left none) and then `on_finished` runs; both are called only while
    // the Qt object they belong to exists.
    void start(const QObject* receiver, OnResult on_result, OnFinished on_finished);
    // Waits for `done`; true when it is set.
    bool wait(std::int64_t milliseconds) const;

    // The thread's body: the reading and its message; nullopt when cancelled.
    std::optional<ReviewMessage> run();

private:
    void _deliver(std::optional<ReviewMessage> message);

    // GUI thread only.
    QPointer<const QObject> _receiver;
    OnResult _on_result;
    OnFinished _on_finished;
};

}  // namespace nv
