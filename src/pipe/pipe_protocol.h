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

// The longest path a local socket can be bound to.
inline constexpr qsizetype MAX_SOCKET_PATH_BYTES = 107;

// Where the socket of `name` goes, or why it cannot go anywhere safe.
struct SocketPlace {
    QString path;     // empty when there is no place
    QString problem;  // what stood in the way, for the error of the service
};
// The first of these folders that only this user can enter and in which the
// socket's path fits MAX_SOCKET_PATH_BYTES: $XDG_RUNTIME_DIR; ".keldrin-agent"
// in the user's home folder, which no other user can take first; a
// "keldrin-<uid>" folder in the temporary folder, used only when it is this
// user's own. Folders of the last two are made as needed.
SocketPlace socket_place(const QString& name);
// socket_place's path; empty when there is none.
QString socket_path(const QString& name);

// One message as it goes on the pipe: the compact JSON and a line break.
QByteArray json_line(const Json& message);

// The first line of `buffer` without its line break; nullopt while no line
// break has arrived.
std::optional<QByteArrayView> first_line(const QByteArray& buffer);

}  // namespace nv
