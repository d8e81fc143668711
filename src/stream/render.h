#pragma once
// What a window, a log line or an agent sees of one record's bytes: decoded
// text with its styled runs, control characters in escape form, or
// hexadecimal pairs; and whether the record is hidden as an empty line.
// Every function is pure and never fails.

#include "clock.h"
#include "stream/ansi.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace nv {

// The text with invisible characters in escape form ("\r", "\x7F", "\\").
QString show_invisible_text(QStringView text);

// Bytes of a character set in escape form; bytes that form no character
// become "\xHH". "utf-16" honours a leading byte-order mark, else `utf16_be`.
QString show_invisible_bytes(QByteArrayView bytes, QStringView codec,
                             std::optional<bool> utf16_be = std::nullopt, int utf16_offset = 0);

struct BodyOptions {
    bool invisible = false;  // the whole record, line break included, in escape form
    bool ansi = false;       // styles become spans (else escape sequences are stripped)
    std::optional<bool> utf16_be{};
    int utf16_offset = 0;
    std::optional<Style> ansi_start{};  // null: the default style
};

// A record's text and its styled runs (at least one, possibly empty).
struct Presented {
    QString plain;
    std::vector<Span> spans;
};

Presented present_body(QByteArrayView raw, QStringView codec, int break_len,
                       const BodyOptions& options = {});

// Upper-case hexadecimal pairs separated by single spaces; empty for no bytes.
QString format_hex(const QByteArray& bytes);

struct HideOptions {
    bool hex_view = false;
    bool hide_empty = false;
};

// Whether a record whose text is `plain` is hidden as an empty line.
bool body_is_hidden(QStringView plain, const HideOptions& options = {});

struct LogLineOptions {
    WallTime when{};
    QString time_format = QStringLiteral("%t.%N");
    bool with_time = true;
    QString name{};
    QString mark{};
    QByteArray raw{};
    int break_len = 0;
    QString codec = QStringLiteral("utf-8");
    bool keep_ansi = false;  // leave escape sequences in the text
    std::optional<bool> utf16_be{};
    int utf16_offset = 0;
};

// One log line: time, name, mark and body joined by single spaces (empty
// parts but the body left out), ended by a line feed.
QString format_log_line(const LogLineOptions& options);

}  // namespace nv
