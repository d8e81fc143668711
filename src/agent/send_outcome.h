#pragma once
// What a queued send gives back, on its own so that the send dock can name it
// without the agent host's serial types.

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

}  // namespace nv
