/*
 * Runs one named read or export of a capture file on a detached thread and brings the outcome back
 * to the GUI thread. The name picks a row of a function table, whose entry passes the reader the
 * options it needs. start() stores the callbacks, then the thread goes through run() and
 * _deliver(): the first turns success or failure into a message, the second queues it on one
 * shared mailbox object. A mutex guards the mailbox pointer, because the application may end while
 * threads still read.
 */
#include "ui/capture/review_job.h"

#include "errors.h"
#include "text_rules.h"

#include <QCoreApplication>

#include <array>
#include <mutex>
#include <thread>

namespace nv {

using namespace Qt::StringLiterals;

namespace {

using Call = ReviewResult (*)(const CaptureReader& reader, const ReviewOptions& options,
                              const CancelFlag* cancel);

struct Operation {
    const char* name;
    Call call;
};

// Captureless lambdas convert to plain function pointers, so the rows share one signature. known()
// and run() search this same table, so a new row makes its name valid for both.
const std::array<Operation, 6> OPERATIONS{{
    {"open",
     [](const CaptureReader& reader, const ReviewOptions&, const CancelFlag*) -> ReviewResult {
         return reader.summary();
     }},
    {"page",
     [](const CaptureReader& reader, const ReviewOptions& o, const CancelFlag* cancel) -> ReviewResult {
         return reader.page(o.offset, o.filter, o.codec, cancel);
     }},
    {"search",
     [](const CaptureReader& reader, const ReviewOptions& o, const CancelFlag* cancel) -> ReviewResult {
         return reader.search(o.query,
                              SearchOptions{o.hex_query, o.start, o.filter, o.codec, o.invisible, cancel});
     }},
    {"locate",
     [](const CaptureReader& reader, const ReviewOptions& o, const CancelFlag* cancel) -> ReviewResult {
         return reader.locate(Json(utf8(o.value)), o.by_time, o.filter, cancel);
     }},
    {"export_text",
     [](const CaptureReader& reader, const ReviewOptions& o, const CancelFlag* cancel) -> ReviewResult {
         reader.export_text(o.target, TextExportOptions{o.filter, o.codec, o.invisible, {}, cancel});
         return {};
     }},
    {"export_raw",
     [](const CaptureReader& reader, const ReviewOptions& o, const CancelFlag* cancel) -> ReviewResult {
         reader.export_raw(o.target, o.filter.source, o.filter.direction, o.range, cancel);
         return {};
     }},
}};

const Operation* find_operation(const QString& name)
{
    for (const Operation& operation : OPERATIONS)
        if (name == QLatin1StringView(operation.name))
            return &operation;
    return nullptr;
}

// The one object on the GUI thread that carries results across: it lives
// as long as the application, and threads that end after it deliver nothing.
class Mailbox : public QObject {
public:
    using QObject::QObject;
    ~Mailbox() override
    {
        // Waits for a thread that is posting at this moment; later ones find null instead of a
        // dying object.
        std::lock_guard guard(lock);
        current = nullptr;
    }

    static std::mutex lock;
    static Mailbox* current;
};

std::mutex Mailbox::lock;
Mailbox* Mailbox::current = nullptr;

}  // namespace

bool ReviewJob::known(const QString& operation) { return find_operation(operation) != nullptr; }

ReviewJob::ReviewJob(QString file, QString name, ReviewOptions arguments, int launch_token)
    : path(std::move(file)), operation(std::move(name)), options(std::move(arguments)), token(launch_token)
{
}

void ReviewJob::start(const QObject* receiver, OnResult on_result, OnFinished on_finished)
{
    {
        std::lock_guard guard(Mailbox::lock);
        // The first start creates the mailbox and later ones reuse it. It belongs to the thread
        // that creates it, which is where the callbacks will run.
        if (!Mailbox::current)
            Mailbox::current = new Mailbox(QCoreApplication::instance());
    }
    // Stored before the thread exists, so the thread cannot deliver to callbacks that are not set
    // yet.
    _receiver = receiver;
    _on_result = std::move(on_result);
    _on_finished = std::move(on_finished);
    // The captured pointer keeps the job alive after the window drops it. The job must already be
    // held by a shared_ptr, or shared_from_this() throws.
    std::thread([job = shared_from_this()] {
        pthread_setname_np(pthread_self(), "uart-review");
        job->_deliver(job->run());
    }).detach();
}

// 1500 ms is passed on as 1.5 s. True does not mean delivered: `done` is set before _deliver()
// runs.
bool ReviewJob::wait(std::int64_t milliseconds) const { return done.wait(double(milliseconds) / 1000.0); }

std::optional<ReviewMessage> ReviewJob::run()
{
    std::optional<ReviewMessage> message;
    try {
        const Operation* call = find_operation(operation);
        if (!call)
            throw ValueError(u"unknown review operation: "_s + operation);
        ReaderOptions reader_options;
        // Lets the reader see a cancel while it is still being constructed, before set_cancel()
        // can be called.
        reader_options.cancelled = [this] { return cancel.is_set(); };
        CaptureReader reader(path, std::move(reader_options));
        reader.set_cancel(&cancel);
        ReviewResult result = call->call(reader, options, &cancel);
        reader.set_cancel(nullptr);
        message = ReviewMessage{token, operation, std::move(result), {}};
    } catch (const Cancelled&) {
    } catch (const std::exception& error) {
        message = ReviewMessage{token, operation, {}, shown_text(error)};
    } catch (...) {
        message = ReviewMessage{token, operation, {}, u"unknown error"_s};
    }
    // Reached on success, cancel and error alike, so a waiter is always released. The reader is
    // already destroyed, as it lived inside the try block.
    done.set();
    return message;
}

void ReviewJob::_deliver(std::optional<ReviewMessage> message)
{
    std::lock_guard guard(Mailbox::lock);
    if (!Mailbox::current)
        return;
    // Queued, so the callbacks run later from the event loop and not under this lock.
    QMetaObject::invokeMethod(
        Mailbox::current,
        [job = shared_from_this(), message = std::move(message)] {
            // Nothing may escape into the event loop.
            try {
                if (!job->_receiver)
                    return;
                // The flag is tested again because a cancel can come after the reading ended but
                // before this call runs.
                if (message && !job->cancel.is_set())
                    job->_on_result(*message);
                // The result callback may have destroyed the receiver.
                if (job->_receiver)
                    job->_on_finished();
            } catch (const std::exception& error) {
                qWarning("Norvane: showing a capture review result failed: %s", error.what());
            }
        },
        Qt::QueuedConnection);
}

}  // namespace nv
