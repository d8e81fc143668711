#pragma once
// Interface texts. Every text the program shows is looked up by a snake_case
// key in Chinese ("zh", the default and the fallback of every lookup) or
// English ("en"). The language is passed to every call; nothing here keeps a
// current language.

#include "codec_error.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <concepts>
#include <span>

namespace nv {

// One key with its Chinese and English text, as UTF-8.
struct TextRow {
    const char* key;
    const char* zh;
    const char* en;
};

// Every interface text, grouped by key family.
std::span<const TextRow> text_rows();

using TextTable = QHash<QString, QString>;

// The key-to-text table of a language; an unknown code gets the Chinese table.
const TextTable& strings(const QString& lang);
// Every key, in the order of text_rows().
const QStringList& text_keys();

// A value for the placeholder "{name}" of a text.
struct TextArg {
    QString name;
    QString value;
};
using TextArgs = QList<TextArg>;

// The text of a key: the language's own, else the Chinese one, else the key
// itself. Given any values, each "{name}" that has one is replaced by it (the
// first value of a name counts); a placeholder without a value stays as it is,
// and values the text does not use are ignored. Without values the text comes
// back unchanged, braces included.
//     tr("en", "bytes", {{"n", "5"}})  ->  "5 bytes"
QString tr(const QString& lang, const QString& key, const TextArgs& args = {});

// The stop and failure reason codes of a capture, with their text keys.
struct CaptureReasonKey {
    const char* code;
    const char* key;
};
inline constexpr std::array<CaptureReasonKey, 5> CAPTURE_REASON_KEYS{{
    {"user_stop", "capture_reason_user_stop"},
    {"all_sources_closed", "capture_reason_all_sources_closed"},
    {"app_exit", "capture_reason_app_exit"},
    {"queue_overflow", "capture_reason_queue_overflow"},
    {"shutdown_timeout", "capture_reason_shutdown_timeout"},
}};

// The text of a capture reason. A reason code, or the Chinese text of one
// (as older captures stored it), is translated; any other reason, such as a
// device or system error text, comes back unchanged.
QString capture_reason(const QString& lang, const QString& reason);

// The message of a refused operation: empty when ok; "missing" lists the
// field labels named in `extra` ("name,port"); any other code gives the text
// of "err_" and the code, or the code itself when there is none. `example` is
// the sample input offered with "hex" (callers pass HEX_EXAMPLE).
QString explain(const QString& lang, bool ok, const QString& code, const QString& extra,
                const QString& example = {});

// The message of a failed send-input conversion; always explained.
QString explain(const QString& lang, const CodecError& error, const QString& example = {});

template <typename Result>
concept ExplainableResult = requires(const Result& result) {
    { result.ok } -> std::convertible_to<bool>;
    { result.code } -> std::convertible_to<QString>;
    { result.extra } -> std::convertible_to<QString>;
};

// The message of any result with `ok`, `code` and `extra` (an OpResult).
template <ExplainableResult Result>
QString explain(const QString& lang, const Result& result, const QString& example = {})
{
    return explain(lang, static_cast<bool>(result.ok), result.code, result.extra, example);
}

}  // namespace nv
