#pragma once
// Where an instance's agent pipe is, and how one message is framed on it:
// one JSON object on one line each way, within fixed size limits.

#include "json_form.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace nv {

inline constexpr qsizetype MAX_REQUEST_BYTES = 524288;
inline constexpr qsizetype MAX_RESPONSE_BYTES = 4194304;

// "keldrin-agent-" and 24 hex digits of the SHA-256 of the folder's case-folded
// absolute path (links resolved); the instance's own data folder when empty.
QString server_name(const QString& folder = {});

// The socket's full path: the name in a folder only this user can enter
// ($XDG_RUNTIME_DIR, else a private folder in the temporary folder). Empty
// when no such folder can be had safely.
QString socket_path(const QString& name);

// One message as it goes on the pipe: the compact JSON and a line break.
QByteArray json_line(const Json& message);

// The first line of `buffer` without its line break; nullopt while no line
// break has arrived.
std::optional<QByteArrayView> first_line(const QByteArray& buffer);

}  // namespace nv
