// The worker's side of a capture: attaching at a boundary, detaching, and
// offering each of its events with the info the capture file keeps.
#include "capture/capture_file.h"
#include "serial/serial_worker.h"
#include "text_rules.h"

namespace nv {
namespace {

// Kinds that only order the stream; a capture never stores them.
bool never_captured(QStringView kind)
{
    return kind == KIND_CLOCK || kind == KIND_BARRIER || kind == KIND_CAPTURE_BOUNDARY;
}

Json optional_number(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// `confirmed` is the size of the event's own data: a 100-byte request whose event carries 60 bytes
// is stored as requested 100, confirmed 60.
void add_request_info(Json& info, const WriteRequest& request, std::int64_t confirmed, double boundary)
{
    info["request_id"] = request.id;
    info["requested_bytes"] = request.data.size();
    info["confirmed_bytes"] = confirmed;
    info["queued"] = utf8(iso_local(request.queued_at, Fraction::when_nonzero));
    info["started"] = request.started_at ? Json(utf8(iso_local(*request.started_at, Fraction::when_nonzero)))
                                         : Json(nullptr);
    info["queued_mono"] = request.queued_mono;
    info["started_mono"] = optional_number(request.started_mono);
    // True for a write already under way when the capture began: with boundary 10.0, a request
    // started at 9.8 whose event comes at 10.1 is captured and flagged. A request that never
    // started gives false.
    info["crosses_start"] = request.started_mono && *request.started_mono < boundary;
}

}  // namespace

void SerialWorker::capture_start(CaptureTask& task, const QString& sid, const Json& metadata)
{
    capture_start(task, sid, metadata, std::nullopt);
}

// Holds _capture_lock from the check to the attachment, so source_start is offered before
// _capture_event() can offer anything to this task.
void SerialWorker::capture_start(CaptureTask& task, const QString& sid, const Json& metadata,
                                 const std::optional<SerialEvent>& marker)
{
    bool failed = false;
    {
        // Released before _capture_lock is taken; the two locks are never held together here.
        std::lock_guard lock(_event_lock);
        failed = _failure_reason.has_value();
    }
    std::lock_guard lock(_capture_lock);
    if (_capture || !_run || failed)
        throw SerialError(SerialErrorKind::os, QStringLiteral("采集开始时串口已停止或已有采集任务"));
    // A marker places the boundary at its own time in the stream; otherwise it is the present
    // moment.
    const double boundary = marker ? marker->mono : monotonic_seconds();
    const std::optional<WallTime> when = marker ? std::optional(marker->when) : std::nullopt;
    // A refused source_start leaves the worker unattached, so no events follow without their
    // opening record.
    if (!task.offer(sid, QStringLiteral("source_start"), {}, when, boundary, 0, metadata))
        return;
    // The weak reference does not keep the task alive; the raw pointer serves capture_stop() as an
    // identity to compare.
    _capture = CaptureAttachment{task.weak_from_this(), &task, sid, boundary, metadata};
}

void SerialWorker::capture_stop(CaptureTask& task) { capture_stop(task, std::nullopt); }

void SerialWorker::capture_stop(CaptureTask& task, const std::optional<SerialEvent>& marker)
{
    std::lock_guard lock(_capture_lock);
    // A stop from a task that is not the attached one must not detach the current capture. It also
    // makes a stop after the port closed harmless, since the attachment is gone by then.
    if (!_capture || _capture->identity != &task)
        return;
    const Json info{{"tx_boundary", utf8(QString(TX_BOUNDARY))}, {"note", utf8(SOURCE_END_NOTE)}};
    task.offer(_capture->session_id, QStringLiteral("source_end"), {},
               marker ? std::optional(marker->when) : std::nullopt,
               marker ? std::optional(marker->mono) : std::nullopt, 0, info);
    _capture.reset();
}

void SerialWorker::capture_configuration(const Json& metadata)
{
    std::lock_guard lock(_capture_lock);
    // Unchanged metadata adds no record; the comparison is with the last metadata seen, beginning
    // with that given at the start.
    if (!_capture || _capture->metadata == metadata)
        return;
    if (const std::shared_ptr<CaptureTask> task = _capture->task.lock())
        task->offer(_capture->session_id, QStringLiteral("configuration"), {}, std::nullopt, std::nullopt, 0,
                    metadata);
    _capture->metadata = metadata;
}

void SerialWorker::_capture_event(const SerialEvent& event)
{
    if (never_captured(event.kind))
        return;
    std::lock_guard lock(_capture_lock);
    // The boundary itself is included: with boundary 10.0, an event at 9.9 is dropped and one at
    // 10.0 is kept.
    if (!_capture || event.mono < _capture->boundary)
        return;
    const std::shared_ptr<CaptureTask> task = _capture->task.lock();
    if (!task) {
        _capture.reset();  // the task is gone: nothing can be written any more
        return;
    }
    // Comes before the closing branch, so the closed event itself is stored ahead of source_end.
    _offer_capture_event(*task, *_capture, event);
    if (event.kind == KIND_CLOSED) {
        // Copied because the reset below destroys the attachment that holds the id, and
        // source_closed() still needs it.
        const QString sid = _capture->session_id;
        task->offer(sid, QStringLiteral("source_end"), {}, std::nullopt, std::nullopt, 0,
                    Json{{"reason", utf8(SOURCE_CLOSED_REASON)}});
        _capture.reset();
        task->source_closed(sid);
    }
}

// `attached` refers into _capture, so the caller must hold _capture_lock throughout.
void SerialWorker::_offer_capture_event(CaptureTask& task, const CaptureAttachment& attached,
                                        const SerialEvent& event)
{
    Json info{{"status", utf8(event.status)}};
    QByteArray data;
    // Only data kinds fill the payload; for other kinds the bytes are text, kept as `message` with
    // an empty payload.
    if (is_data_kind(event.kind))
        data = event.data;
    else
        info["message"] = utf8(QString::fromUtf8(event.data));
    if (event.kind == KIND_SERIES_TERMINAL) {
        if (event.details && event.details->is_object()) {
            // A missing counter is stored as 0, but without a details object the four keys are
            // left out altogether.
            for (const char* key : {"count", "scheduled", "confirmed", "skipped"})
                info[key] = event.details->value(key, Json(0));
        }
        info["task_id"] = event.task_id ? Json(utf8(*event.task_id)) : Json(nullptr);
    }
    if (event.request)
        add_request_info(info, *event.request, event.data.size(), attached.boundary);
    task.offer(attached.session_id, event.kind, std::move(data), event.when, event.mono, event.sequence,
               info);
}

}  // namespace nv
