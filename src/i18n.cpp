/*
 * Turns keys, operation codes and stored capture reasons into interface text. Everything reads one
 * set of hash tables, built from text_rows() on first use and constant afterwards. A request first
 * becomes a key, is looked up in the asked language with Chinese as the fallback, and then has its
 * placeholders filled in. When nothing is found, the caller gets its own key, code or reason back,
 * so a gap shows up as readable text and not as an empty label.
 */
#include "i18n.h"

#include <QStringView>

namespace nv {
namespace {

// The tables are built once from text_rows() and only read afterwards, so
// any thread may look texts up.
struct Tables {
    TextTable zh;
    TextTable en;
    // Kept beside the hashes because a QHash has no defined order, while text_keys() promises the
    // order of the rows.
    QStringList keys;
    TextTable reason_keys;  // reason code or its Chinese text -> text key
};

// Keys must be unique among the rows: inserting into a QHash replaces, so a repeated key would
// keep only its last texts while appearing twice in `keys`.
Tables build_tables()
{
    Tables tables;
    const std::span<const TextRow> rows = text_rows();
    tables.zh.reserve(qsizetype(rows.size()));
    tables.en.reserve(qsizetype(rows.size()));
    for (const TextRow& row : rows) {
        const QString key = QString::fromUtf8(row.key);
        tables.keys.append(key);
        tables.zh.insert(key, QString::fromUtf8(row.zh));
        tables.en.insert(key, QString::fromUtf8(row.en));
    }
    // Has to follow the loop over the rows, since it reads the finished Chinese table.
    for (const CaptureReasonKey& reason : CAPTURE_REASON_KEYS) {
        const QString key = QString::fromUtf8(reason.key);
        tables.reason_keys.insert(QString::fromUtf8(reason.code), key);
        // The code and its Chinese text both lead to the same key, so one lookup serves either
        // form of a stored reason.
        tables.reason_keys.insert(tables.zh.value(key), key);
    }
    return tables;
}

// The local static is built by the first caller; the language guarantees that this happens once
// even when threads arrive together. References into the tables stay valid while the program runs
// normally.
const Tables& tables()
{
    static const Tables built = build_tables();
    return built;
}

// The language's text of a key, else the Chinese one; empty when neither has one.
QString lookup(const QString& lang, const QString& key)
{
    // value() gives an empty string for an absent key, so a missing text and an empty one are
    // treated alike and both fall back to Chinese.
    const QString own = strings(lang).value(key);
    return own.isEmpty() ? tables().zh.value(key) : own;
}

// Returns a pointer into args, valid only as long as that list is. Null means no such name, which
// differs from an empty value: that one still replaces its placeholder, with nothing.
const QString* value_of(const TextArgs& args, QStringView name)
{
    for (const TextArg& arg : args) {
        if (arg.name == name)
            return &arg.value;
    }
    return nullptr;
}

// One pass over the text, so braces inside a value are never expanded again.
QString fill(const QString& text, const TextArgs& args)
{
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    // Each turn copies the text up to the next brace and moves `at` forward, so the loop ends
    // whatever the braces look like.
    while (at < text.size()) {
        const qsizetype open = text.indexOf(u'{', at);
        const qsizetype close = open < 0 ? -1 : text.indexOf(u'}', open + 1);
        // No opening brace, or none that is closed after it: the rest holds no placeholder and is
        // copied as it stands.
        if (close < 0) {
            out += QStringView(text).sliced(at);
            break;
        }
        // The name is exactly what lies between the braces; blanks inside them would count as part
        // of it.
        const QString* value = value_of(args, QStringView(text).sliced(open + 1, close - open - 1));
        if (value == nullptr) {
            // Not a placeholder with a value: keep the brace and look on after it.
            out += QStringView(text).sliced(at, open + 1 - at);
            // Only the one brace is skipped, not everything up to the closing one, so a
            // placeholder starting inside is still found: "{{n}" with n = 5 becomes "{5".
            at = open + 1;
            continue;
        }
        out += QStringView(text).sliced(at, open - at);
        out += *value;
        // Continues after the placeholder in the source text; the inserted value is in `out` and
        // is not scanned.
        at = close + 1;
    }
    return out;
}

// Builds the list from field names: "name,port" in English becomes "Missing: Name, Port". A name
// without a field_ row appears as its key, because tr returns the key then.
QString missing_message(const QString& lang, const QString& extra)
{
    QStringList labels;
    // Empty parts are dropped, so a doubled or trailing comma adds no blank label.
    for (const QString& name : extra.split(u',', Qt::SkipEmptyParts))
        labels.append(tr(lang, QStringLiteral("field_") + name));
    const QString separator = lang == u"zh" ? QStringLiteral("、") : QStringLiteral(", ");
    const QString items = labels.join(separator);
    return tr(lang, QStringLiteral("err_missing"), {{QStringLiteral("items"), items}});
}

}  // namespace

// Only the exact code "en" selects English. The reference is to the shared table, so nothing is
// copied.
const TextTable& strings(const QString& lang) { return lang == u"en" ? tables().en : tables().zh; }

const QStringList& text_keys() { return tables().keys; }

QString tr(const QString& lang, const QString& key, const TextArgs& args)
{
    const QString text = lookup(lang, key);
    // The returned key makes a missing row visible in the interface.
    if (text.isEmpty())
        return key;
    // Filling is skipped without arguments, which is why texts that contain literal braces come
    // back untouched.
    return args.isEmpty() ? text : fill(text, args);
}

// "app_exit" in English gives "Application exited". A reason with no entry is taken to be finished
// text, such as a system error message, and is passed through.
QString capture_reason(const QString& lang, const QString& reason)
{
    const QString key = tables().reason_keys.value(reason);
    return key.isEmpty() ? reason : tr(lang, key);
}

// The codes that need values for their texts, "missing" and "hex", are handled first; every other
// code goes through a plain lookup of its err_ key. With ok set, the remaining arguments are
// ignored.
QString explain(const QString& lang, bool ok, const QString& code, const QString& extra,
                const QString& example)
{
    if (ok)
        return {};
    if (code == u"missing")
        return missing_message(lang, extra);
    if (code == u"hex")
        return tr(lang, QStringLiteral("err_hex"), {{QStringLiteral("example"), example}});
    // Uses lookup and not tr, because tr would answer a missing text with the composed key: an
    // unknown code "foo" has to come back as "foo", not as "err_foo".
    const QString text = lookup(lang, QStringLiteral("err_") + code);
    return text.isEmpty() ? code : text;
}

// Codec error codes share the err_ family with operation codes, so "encode" finds err_encode by
// the same path. There are no field names to pass, hence the empty extra.
QString explain(const QString& lang, const CodecError& error, const QString& example)
{
    return explain(lang, false, error.code, QString(), example);
}

}  // namespace nv
