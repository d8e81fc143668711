/*
 * Turns a record's raw bytes into text and styled spans, as a hex dump or decoded body, and
 * decides whether the window hides it.
 */
#include "workspace/record_view.h"

#include "stream/codec.h"
#include "workspace/types.h"

namespace nv {

PresentedRecord present_record(const Record& record, const Session* session,
                               const ViewWindow& window)
{
    // Never hidden here, even with hide_empty set; Workspace::is_hidden relies on that to skip
    // rendering.
    if (window.hex_view) {
        QString hex = format_hex(record.raw);
        return {hex, {Span{hex, Style{}}}, false};
    }
    // An empty codec name counts as missing, so the session's codec is tried next.
    const QString& codec = record.codec && !record.codec->isEmpty() ? *record.codec
        : session && !session->codec.isEmpty()                    ? session->codec
                                                                   : DEFAULT_CODEC;
    // A deleted session's display flags live on in the record.
    const BodyOptions options{
        .invisible = session ? session->show_invisible : record.show_invisible,
        .ansi = session ? session->show_ansi : record.show_ansi,
        .utf16_be = record.utf16_be,
        .utf16_offset = record.utf16_offset,
        .ansi_start = record.ansi_start,
    };
    Presented body = present_body(record.raw, codec, record.break_len, options);
    // Must be computed before the return below moves body.plain away.
    const bool hidden = body_is_hidden(body.plain, {.hide_empty = window.hide_empty});
    return {std::move(body.plain), std::move(body.spans), hidden};
}

}  // namespace nv
