#pragma once
// Agents' reads of the records that a display window still keeps: pages of
// record items behind a cursor, and slices of one record's text or bytes,
// each with a view key that tells whether the window shows the record the
// way it did before. Reads never change the workspace.

#include "json_form.h"
#include "workspace/workspace.h"

#include <QString>

#include <cstdint>

namespace nv {

// Bytes of item JSON in one page, so that a page always fits a pipe answer.
inline constexpr std::int64_t RECORD_PAGE_BUDGET_BYTES = 3145728;
// The longest slice, in characters or bytes.
inline constexpr std::int64_t RECORD_RANGE_LENGTH = 65536;

// The first 16 lower-case hex digits of the SHA-256 of everything that
// decides how `window` presents `record`; it changes when any of it does.
QString _record_view_key(const Workspace& ws, const ViewWindow& window, const Record& record);

// The pipe command "read_records": `args` may hold after_id (0), limit (100),
// session_id and window_id. Answers the whole pipe answer, "ok" first.
Json read_records(const Workspace& ws, const Json& args);

// The pipe command "read_record_range": `args` holds window_id and record_id,
// and may hold field ("text" or "raw"), offset (0), length (4096) and
// expected_view_key. Answers the whole pipe answer, "ok" first.
Json read_record_range(const Workspace& ws, const Json& args);

}  // namespace nv
