// The repeat plan: its checks and grid arithmetic, and the worker members
// that set, schedule and settle it under the write lock.
#include "serial/serial_repeat.h"

#include "serial/serial_worker.h"
#include "text_rules.h"

#include <algorithm>
#include <cmath>

namespace nv {
namespace {

SerialError value_error(QStringView text) { return SerialError(SerialErrorKind::value, text.toString()); }

const QString REPEAT_STOPPED_PREFIX = QStringLiteral("重复发送已停止：");

}  // namespace

Json RepeatPlan::details() const
{
    return Json{{"count", count.value_or(0)},
                {"scheduled", scheduled},
                {"confirmed", confirmed},
                {"skipped", skipped}};
}

// 8 data bits, no parity and 1 stop bit give 1 + 8 + 1 = 10 bits. The sum stays a double because
// stop_bits may be fractional, such as 1.5.
double bits_per_character(const PortConfig& cfg)
{
    return 1.0 + cfg.data_bits + cfg.stop_bits + (cfg.parity == u"none" ? 0.0 : 1.0);
}

double line_seconds(const PortConfig& cfg, std::int64_t bytes)
{
    return static_cast<double>(bytes) * bits_per_character(cfg) / cfg.baud;
}

void check_repeat_request(const PortConfig& cfg, const QByteArray& data, std::int64_t interval_ms,
                          const Json& count, const std::optional<QString>& task_id)
{
    if (interval_ms < REPEAT_MIN_MS || interval_ms > REPEAT_MAX_MS)
        throw value_error(u"重复发送间隔超出范围");
    // A plain repeat gives neither count nor task id. Giving one of them makes the request a
    // series, which then needs both: a whole count from 1 to SERIES_MAX_COUNT and a task id that
    // is not empty.
    if (!count.is_null() || task_id) {
        const std::optional<std::int64_t> periods = whole_number(count);
        if (!periods || *periods < 1 || *periods > SERIES_MAX_COUNT || !task_id || task_id->isEmpty())
            throw value_error(u"有限发送任务参数无效");
    }
    if (data.isEmpty() || data.size() > MAX_WRITE_BYTES)
        throw value_error(u"重复发送内容为空或超过发送容量");
    // The baud test comes first because line_seconds divides by it. A payload must leave the line
    // before its next turn: 10 bytes at 9600 baud and 10 bits per character take about 10.4 ms, so
    // 10 ms is refused and 11 ms passes.
    if (cfg.baud <= 0 || line_seconds(cfg, data.size()) >= interval_ms / 1000.0)
        throw value_error(u"数据在线路上的传输时长不小于重复间隔，请增大间隔或缩短内容");
}

std::optional<Skip> overdue_skip(double now, double due, double period)
{
    // A write less than one whole period late is still sent; only from due + period on does its
    // turn count as lost.
    if (now < due + period)
        return std::nullopt;
    Skip skip;
    // With due 10, period 1 and now 12.5, floor(2.5) + 1 = 3 periods are skipped (those due at 10,
    // 11 and 12) and the next due time is 13.
    skip.periods = static_cast<std::int64_t>(std::floor((now - due) / period)) + 1;
    skip.next_mono = due + static_cast<double>(skip.periods) * period;
    if (skip.next_mono <= now) {  // rounding put the next due time on or before now
        ++skip.periods;
        skip.next_mono += period;
    }
    return skip;
}

QString skip_message(std::int64_t periods, double late_seconds)
{
    return QStringLiteral("重复发送跳过 %1 次过期发送（迟到 %2 毫秒），继续原节拍")
        .arg(periods)
        .arg(late_seconds * 1000.0, 0, 'f', 2);
}

// ---- worker: setting and ending plans ------------------------------------------

std::int64_t SerialWorker::set_repeat(const QByteArray& data, std::int64_t interval_ms, const Json& metadata,
                                      std::optional<std::int64_t> generation, const Json& count,
                                      const std::optional<QString>& task_id)
{
    check_repeat_request(cfg, data, interval_ms, count, task_id);
    const double period = interval_ms / 1000.0;
    const bool series = task_id.has_value();
    const Json copied = metadata.is_object() ? metadata : Json::object();

    std::lock_guard lock(_write_lock);
    if (!_run)
        throw SerialError(SerialErrorKind::os, QStringLiteral("串口正在停止，未接受重复发送设置"));
    // A cancelled series that only waits for its write in flight is no longer
    // the owner's plan: a new series replaces it like any newer plan.
    if (series && _repeat && !_repeat->stop_state)
        throw value_error(u"已有重复发送任务");
    if (series && _repeat_blocked)
        throw value_error(u"上一重复发送计划失败，需先关闭后重新开启");
    // A generation other than the current one marks a newer plan, so the old one goes even if the
    // new one is then refused. While blocked, the new generation is adopted and gets a failure
    // event of its own, but no plan is set.
    if (generation && *generation != _repeat_generation) {
        _drop_plan();  // replaced by the owner's newer plan
        if (_repeat_blocked) {
            _repeat_generation = *generation;
            _event(KIND_REPEAT_FAILED,
                   (REPEAT_STOPPED_PREFIX + QStringLiteral("上一计划失败，请关闭后重新开启")).toUtf8(),
                   std::nullopt, WRITE_COMPLETE, *generation);
            return *generation;
        }
    }
    // Without a new generation a blocked worker sets nothing and queues no event. The block holds
    // until stop_repeat clears it.
    if (_repeat_blocked)
        return _repeat_generation;
    // Comparing doubles exactly works here because both periods come from the same division of
    // whole milliseconds. The due time and generation stay, so a request already made from this
    // plan still counts as current.
    if (!series && _repeat && !_repeat->is_series() && _repeat->period == period) {
        // Same cadence: new content on the old grid.
        _repeat->data = data;
        _repeat->metadata = copied;
        _notify();
        return _repeat->generation;
    }
    auto plan = std::make_unique<RepeatPlan>();
    plan->data = data;
    plan->metadata = copied;
    plan->period = period;
    plan->generation = generation.value_or(_repeat_generation + 1);
    if (series) {
        plan->count = whole_number(count);
        plan->task_id = task_id;
    }
    // A series sends at once, a plain repeat after one period. Before the port is open the due
    // time stays absent, and _serve fills it in by the same rule.
    if (_ready)
        plan->next_mono = monotonic_seconds() + (series ? 0.0 : period);
    // The old plan must be dropped before the assignment below, which would otherwise destroy a
    // running series without its terminal event.
    _drop_plan();
    _repeat_generation = plan->generation;
    _repeat = std::move(plan);
    _notify();
    return _repeat_generation;
}

// With report set, a series ends through a cancelled event, held back while its write is in
// flight. Clearing the plan here is also what lifts the block left by a failed plain repeat.
void SerialWorker::stop_repeat(std::optional<std::int64_t> generation, bool report)
{
    std::lock_guard lock(_write_lock);
    if (report && _repeat && _repeat->is_series()) {
        if (_plan_write_in_flight(*_repeat)) {
            // The series ends when its write in flight does; the generation stays.
            _repeat->stop_state = QString(SERIES_CANCELLED);
            _repeat->next_mono.reset();
            _notify();
            return;
        }
        _finish_series(_repeat.get(), SERIES_CANCELLED);
    }
    _repeat.reset();
    _repeat_blocked = false;
    _repeat_generation = generation.value_or(_repeat_generation + 1);
    _notify();
}

// Needs the write lock. A series ends with a failed event and leaves no block, while a plain
// repeat blocks further plans until the owner stops it, so that resending the same settings cannot
// restart a failing repeat.
void SerialWorker::_repeat_failed(const QString& reason)
{
    if (!_repeat)
        return;
    if (_repeat->is_series()) {
        _finish_series(_repeat.get(), SERIES_FAILED, reason);
        return;
    }
    const std::int64_t generation = _repeat->generation;
    _repeat.reset();
    _repeat_blocked = true;
    _event(KIND_REPEAT_FAILED, (REPEAT_STOPPED_PREFIX + reason).toUtf8(), std::nullopt, WRITE_COMPLETE,
           generation);
}

// started_mono is set by _drain just before the first slice. A request that is scheduled but not
// started is therefore not in flight and can still be dropped without a byte sent.
bool SerialWorker::_plan_write_in_flight(const RepeatPlan& plan) const
{
    return _active && _active->repeat_generation == plan.generation && _active->started_mono.has_value();
}

void SerialWorker::_drop_plan()
{
    if (!_repeat)
        return;
    if (!_repeat->is_series()) {
        _repeat.reset();
        return;
    }
    // Its owner waits for its end: a series never goes without one.
    if (!_plan_write_in_flight(*_repeat)) {
        _finish_series(_repeat.get(), SERIES_CANCELLED);
        return;
    }
    // Only one write is ever in flight, so at most one series retires at a time.
    _repeat->stop_state = QString(SERIES_CANCELLED);
    _repeat->next_mono.reset();
    _retiring = std::move(_repeat);
}

// Needs the write lock. A null plan, or one held in neither slot, is ignored, so callers can pass
// _retiring.get() without testing it, and a series cannot end twice.
void SerialWorker::_finish_series(const RepeatPlan* plan, const QString& state, const QString& reason)
{
    std::unique_ptr<RepeatPlan>* slot = nullptr;
    if (plan && plan == _repeat.get())
        slot = &_repeat;
    else if (plan && plan == _retiring.get())
        slot = &_retiring;
    if (!slot)
        return;
    // Emptying the slot first means the plan is gone once its end is announced. The local owner
    // keeps it alive until the return, which matters because state may refer to the plan's own
    // stop_state.
    const std::unique_ptr<RepeatPlan> ended = std::move(*slot);
    _event(KIND_SERIES_TERMINAL, reason.toUtf8(), std::nullopt, state, ended->generation, 0, ended->task_id,
           ended->details());
}

// ---- worker: scheduling --------------------------------------------------------

void SerialWorker::_schedule_repeat(double now)
{
    if (!_repeat || _repeat->stop_state || !_repeat->next_mono || *_repeat->next_mono > now)
        return;
    RepeatPlan& plan = *_repeat;
    if (plan.series_done())
        return;  // the last write is still being settled
    // Any write still active counts here, also one from the owner. A plain repeat fails on it; a
    // series keeps its due time and tries again on a later turn, where lost periods are skipped.
    if (_active) {
        if (!plan.is_series())
            _repeat_failed(QStringLiteral("上一条发送尚未完成，未排队补发"));
        return;
    }
    if (static_cast<std::int64_t>(_writes.size()) >= MAX_WRITE_REQUESTS
        || _write_bytes + plan.data.size() > MAX_WRITE_BYTES) {
        _repeat_failed(QStringLiteral("发送积压达到容量上限"));
        return;
    }
    if (_skip_overdue_repeat(now, *plan.next_mono, false))
        return;

    WriteRequest request;
    request.id = --_repeat_request_id;
    request.data = plan.data;
    request.metadata = plan.metadata;
    if (plan.is_series()) {
        request.metadata["agent_task_id"] = utf8(*plan.task_id);
        // Counted when the request is made, not when it is sent. If the request turns out overdue
        // before its first slice, _skip_overdue_repeat takes the count back.
        ++plan.scheduled;
    }
    request.queued_at = wall_now();
    request.queued_mono = monotonic_seconds();
    request.scheduled_mono = plan.next_mono;
    request.repeat_generation = plan.generation;
    _write_bytes += request.data.size();
    _active = std::move(request);  // ahead of queued owner writes
    // Stepping from the due time rather than from now keeps lateness from adding up: due at 5.0,
    // made at 5.3, period 1, the next is due at 6.0.
    plan.next_mono = *plan.next_mono + plan.period;
}

bool SerialWorker::_skip_overdue_repeat(double now, double due, bool active)
{
    RepeatPlan& plan = *_repeat;
    const std::optional<Skip> skip = overdue_skip(now, due, plan.period);
    if (!skip)
        return false;
    std::int64_t periods = skip->periods;
    if (plan.is_series()) {
        // The overdue request was already counted as scheduled, so it moves over to skipped. With
        // count 5, scheduled 4 and four periods lost, scheduled drops to 3 and skipped is capped
        // at 5 - 3 = 2, which completes the series exactly.
        if (active)
            --plan.scheduled;
        periods = std::min(periods, *plan.count - plan.scheduled - plan.skipped);
        plan.skipped += periods;
    }
    plan.next_mono = skip->next_mono;
    _event(KIND_REPEAT_SKIPPED, skip_message(periods, now - due).toUtf8(), std::nullopt, WRITE_COMPLETE,
           plan.generation, periods, plan.task_id);
    // For an active request the end is left to _drop_stale_write, so that the cancelled write is
    // reported before the series ends. The plan reference is dead after this call.
    if (plan.is_series() && !active && plan.series_done())
        _finish_series(&plan, SERIES_COMPLETED);
    return true;
}

// Last check before the first slice, under the write lock. The request is refused if its plan was
// replaced, if the driver still holds unsent bytes, which fails the plan, or if its turn was lost
// while it waited.
bool SerialWorker::_plan_write_current(const WriteRequest& request, std::int64_t driver_queue)
{
    if (!_repeat || _repeat->generation != request.repeat_generation)
        return false;
    if (driver_queue > 0) {
        _repeat_failed(QStringLiteral("驱动发送缓冲区仍有未发完数据，未追加周期请求"));
        return false;
    }
    const double now = monotonic_seconds();
    return !_skip_overdue_repeat(now, request.scheduled_mono.value_or(now), _repeat->is_series());
}

void SerialWorker::_drop_stale_write(WriteRequest request)
{
    request.status = WRITE_CANCELLED;
    _active.reset();
    _write_bytes -= request.data.size();
    // Saved before the request is moved into the event. The plan may be gone or replaced by now,
    // so it is matched by generation before it is ended.
    const std::optional<std::int64_t> generation = request.repeat_generation;
    _event(KIND_TX, {}, std::move(request), WRITE_CANCELLED);
    if (_repeat && _repeat->generation == generation && _repeat->series_done())
        _finish_series(_repeat.get(), SERIES_COMPLETED);
}

void SerialWorker::_plan_write_completed(const WriteRequest& request, double tx_mono)
{
    if (!request.repeat_generation)
        return;
    // A retiring series is looked up first: its write may complete after a newer plan has taken
    // over _repeat, and the count must go to the old one.
    if (_retiring && _retiring->generation == *request.repeat_generation) {
        ++_retiring->confirmed;
        _finish_series(_retiring.get(), *_retiring->stop_state);
        return;
    }
    if (!_repeat || _repeat->generation != *request.repeat_generation)
        return;
    RepeatPlan& plan = *_repeat;
    if (plan.is_series())
        ++plan.confirmed;
    // The order decides the outcome. A cancelled series ends as cancelled even if this write was
    // slow, and a slow last write fails the series instead of completing it: with period 0.1 s, a
    // write from 20.00 to 20.12 fails.
    if (plan.stop_state) {
        _finish_series(&plan, *plan.stop_state);
    } else if (request.started_mono && tx_mono - *request.started_mono >= plan.period) {
        _repeat_failed(QStringLiteral("上一条写入耗时不小于重复周期，请增大间隔或缩短内容"));
    } else if (plan.series_done()) {
        _finish_series(&plan, SERIES_COMPLETED);
    }
}

}  // namespace nv
