#pragma once
// The capture file: an SQLite database of the raw traffic of one or more
// sessions. What the writer creates and the reader expects is declared here.

#include "clock.h"
#include "json_form.h"

#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <string>

namespace nv {

struct Session;

inline constexpr std::int64_t APPLICATION_ID = 1430344276;  // 0x55415254, "UART"
inline constexpr std::int64_t FORMAT_VERSION = 1;
inline constexpr std::int64_t CAPTURE_BYTES = 16777216;  // cost of the unwritten backlog
inline constexpr std::int64_t CAPTURE_EVENTS = 8192;     // events waiting in the queue
inline constexpr int BATCH_EVENTS = 256;                 // most events per transaction
// Overhead counted per queued event beside its data and info.
inline constexpr std::int64_t EVENT_COST = 256;

inline constexpr QLatin1StringView CAPTURE_FORMAT("uartcap");
inline constexpr QLatin1StringView CAPTURE_EXTENSION(".uartcap");

// What a capture records and what a read shows: every kind, or only the data
// events of one direction beside every other kind.
inline constexpr std::array<QLatin1StringView, 3> DIRECTIONS{
    QLatin1StringView("all"), QLatin1StringView("rx"), QLatin1StringView("tx")};

inline bool is_direction(QStringView direction)
{
    for (const QLatin1StringView known : DIRECTIONS) {
        if (direction == known)
            return true;
    }
    return false;
}

// The data kinds; every other kind carries no bytes.
inline bool is_data_kind(QStringView kind) { return kind == u"rx" || kind == u"tx"; }

// Info of the "source_end" that a stop writes: only write results published
// before the boundary are in the file.
inline constexpr QLatin1StringView TX_BOUNDARY("terminal_events");
inline constexpr QStringView SOURCE_END_NOTE(u"仅包含结束边界前发布的发送终态；在途发送不宣称已经采集");
// Reason of the "source_end" written after the port closed.
inline constexpr QStringView SOURCE_CLOSED_REASON(u"串口断开");

// Tables and indexes of a new capture file. Readers order events by
// (mono, id): sources run in parallel, so ids alone are not time order.
inline constexpr const char* CAPTURE_SCHEMA =
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE sources (sid TEXT PRIMARY KEY, metadata TEXT NOT NULL);"
    "CREATE TABLE events ("
    " id INTEGER PRIMARY KEY, sid TEXT NOT NULL, kind TEXT NOT NULL,"
    " wall TEXT NOT NULL, mono REAL NOT NULL, sequence INTEGER NOT NULL,"
    " data BLOB NOT NULL, info TEXT NOT NULL);"
    "CREATE INDEX event_stream ON events (sid, kind, id);"
    "CREATE INDEX event_time ON events (mono, id);";

// The pragmas a new capture file is set up with: full synchronous commits
// with a rollback journal that each commit deletes, and the format's marks.
std::string capture_pragmas();

// A wall time as the file writes it: local ISO 8601 with microseconds and
// the UTC offset, "2026-03-15T08:05:09.123456+08:00".
QString wall_text(const WallTime& time);
// The current local time in that form.
QString now_text();

// The capture metadata of a session: its 18 display and port settings.
Json session_metadata(const Session& session);

}  // namespace nv
