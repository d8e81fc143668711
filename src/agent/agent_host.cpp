/*
 * Keeps the workers in a plain vector searched by session id, so the walking order is the order of
 * adding, and tells whether a held capture still runs.
 */
#include "agent/agent_host.h"

#include "capture/capture_write.h"

#include <algorithm>

namespace nv {

SerialProcessWorker* WorkerMap::find(QStringView sid) const
{
    for (const auto& [id, worker] : _items)
        if (id == sid)
            return worker.get();
    return nullptr;
}

void WorkerMap::add(const QString& sid, std::unique_ptr<SerialProcessWorker> worker)
{
    // A duplicate id or a null worker changes nothing; the rejected worker is destroyed with the
    // parameter.
    if (!contains(sid) && worker)
        _items.emplace_back(sid, std::move(worker));
}

std::unique_ptr<SerialProcessWorker> WorkerMap::take(QStringView sid)
{
    const auto found = std::find_if(_items.begin(), _items.end(),
                                    [&](const auto& item) { return item.first == sid; });
    if (found == _items.end())
        return nullptr;
    // Moved out before the erase, which would otherwise destroy the worker with its entry.
    auto worker = std::move(found->second);
    _items.erase(found);
    return worker;
}

std::vector<WorkerMap::Entry> WorkerMap::snapshot() const
{
    std::vector<Entry> entries;
    entries.reserve(_items.size());
    for (const auto& [id, worker] : _items)
        entries.emplace_back(id, worker.get());
    return entries;
}

bool CaptureHolder::active() const { return _task && !_task->done().is_set(); }

}  // namespace nv
