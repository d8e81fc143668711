#pragma once
// What a queued send gives back and how far an agent's timed send series has
// come: on their own, so that the send dock can name them without the agent
// host's serial types.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace nv {

// What a refused or accepted queued send gives back.
struct SendOutcome {
    bool accepted = false;
    std::optional<std::int64_t> request_id;
    QByteArray bytes;
    QString message;  // readable reason of a refusal; empty when accepted
};

// How far an agent's fixed-cadence send series on a session has come.
struct SeriesProgress {
    QString state;  // "running" or "cancelling"
    std::int64_t confirmed = 0;
    std::int64_t count = 0;
    std::int64_t skipped = 0;
};

}  // namespace nv
