#include "capture/capture_file.h"

#include "capture/capture_error.h"
#include "text_rules.h"
#include "workspace/types.h"

#include <system_error>

namespace nv {

CaptureError os_error(int code, const QString& path)
{
    QString text = QString::fromStdString(std::generic_category().message(code));
    if (!path.isEmpty())
        text += QStringLiteral(": ") + path;
    return CaptureError(CaptureErrorKind::os, text, code);
}

std::string capture_pragmas()
{
    // CaptureReader refuses a file unless both numbers match its own constants, and it also
    // refuses WAL mode, so the journal mode matters to readers.
    return "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL; PRAGMA application_id = "
           + std::to_string(APPLICATION_ID) + "; PRAGMA user_version = " + std::to_string(FORMAT_VERSION)
           + ";";
}

QString wall_text(const WallTime& time) { return iso_with_offset(time, Fraction::always); }

QString now_text() { return wall_text(wall_now()); }

// RowDecoder reads "name" and "codec" back from this object; under other keys it would fall back
// to the sid and UTF-8.
Json session_metadata(const Session& session)
{
    return Json{
        {"name", utf8(session.name)},
        {"port", utf8(session.port)},
        {"baud", session.baud},
        {"data_bits", session.data_bits},
        {"parity", utf8(session.parity)},
        {"stop_bits", session.stop_bits},
        {"flow", utf8(session.flow)},
        {"rts", session.rts},
        {"dtr", session.dtr},
        {"codec", utf8(session.codec)},
        {"line_mode", utf8(session.line_mode)},
        {"idle", session.idle},
        {"idle_ms", session.idle_ms},
        {"show_invisible", session.show_invisible},
        {"show_ansi", session.show_ansi},
        {"mark_rx", utf8(session.mark_rx)},
        {"mark_tx", utf8(session.mark_tx)},
        {"color", utf8(session.color)},
    };
}

}  // namespace nv
