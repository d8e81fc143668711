#pragma once
// The workspace document: the JSON form of a workspace's preferences, display
// windows, sessions, string groups and selection (never its records or run
// time), and the reading and writing of such files.

#include "errors.h"
#include "json_form.h"
#include "os_error.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace nv {

class Workspace;

inline constexpr int DOCUMENT_VERSION = 2;
// The largest workspace, profile or conflict file read: far above what 200
// history entries per session make, yet a bound on what a start takes in.
inline constexpr qint64 MAX_DOCUMENT_BYTES = qint64(256) << 20;


// The document of a workspace, keys in the order of the file.
Json to_dict(const Workspace& workspace);
// Replaces preferences, windows, sessions, string groups and selection by
// those of the document, repairing what breaks a rule and migrating a version
// 1 document. Never fails.
void load_dict(Workspace& workspace, const Json& data);

// A document of version 1, whose time patterns use the old letter notation:
// its "version" is absent or 1.
bool is_version_one(const Json& data);

// to_dict written with write_workspace. Throws OsError.
void save(const Workspace& workspace, const QString& path);
// read_workspace then load_dict; false when the file gave no document.
bool load(Workspace& workspace, const QString& path);

// Writes a document in the file form: to the ".tmp" sibling, synced to disk,
// then renamed over the file in one step. Creates missing folders. Throws OsError.
void write_workspace(const QString& path, const Json& data);
// The JSON object of a file; null when it is missing or holds another value.
// A file that cannot be read or is not JSON, anything that is not a regular
// file (a FIFO, a device, a link to one) and a file above MAX_DOCUMENT_BYTES
// is moved aside to its ".bak" sibling first. Never throws.
std::optional<Json> read_workspace(const QString& path);
// As read_workspace, but never moves a file: for readers without the lock,
// which must leave the file to the instances that hold it.
std::optional<Json> peek_workspace(const QString& path);

// The folder with its missing parents. Throws OsError.
void make_folder(const QString& path);
// Bytes written like write_workspace writes its text. Throws OsError.
void write_file(const QString& path, const QByteArray& bytes);

}  // namespace nv
