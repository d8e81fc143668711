#pragma once
// A capture source that only offers its start and its end: tests offer the
// data themselves.

#include "capture/capture_write.h"

#include <mutex>
#include <utility>

namespace nv {

class PlainSource : public CaptureSource {
public:
    void capture_start(CaptureTask& task, const QString& sid, const Json& metadata) override
    {
        task.offer(sid, QStringLiteral("source_start"), {}, {}, {}, 0, metadata);
        std::lock_guard guard(_lock);
        _sid = sid;
    }
    void capture_stop(CaptureTask& task) override
    {
        QString sid;
        {
            std::lock_guard guard(_lock);
            sid = std::exchange(_sid, QString());
        }
        if (!sid.isEmpty())
            task.offer(sid, QStringLiteral("source_end"));
    }
    void capture_configuration(const Json&) override {}

private:
    std::mutex _lock;  // the writer and the tests may both stop it
    QString _sid;      // while attached
};

}  // namespace nv
