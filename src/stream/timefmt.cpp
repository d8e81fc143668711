/*
 * Writes dates and times through "%" patterns in one pass from left to right. format_time does the
 * expansion; render_filename calls it and then cleans the result into a file name.
 * migrate_legacy_pattern only rewrites an old pattern into the "%" codes, so its result still has
 * to go through format_time.
 */
#include "stream/timefmt.h"

#include "text_rules.h"

#include <array>

namespace nv {

namespace {

QString padded(int value, int width)
{
    // Widened before the sign is flipped, because the lowest int has no positive counterpart. The
    // sign stands outside the width: -5 at width 4 gives "-0005".
    const QString digits = QString::number(value < 0 ? -qint64(value) : value).rightJustified(width, u'0');
    return value < 0 ? u'-' + digits : digits;
}

// The expansion of the code letter after a "%", or nullopt when the pair is
// not a code and stands for itself.
std::optional<QString> expand(QChar code, const DateTimeFields& f)
{
    switch (code.unicode()) {
    case u'Y': return padded(f.year, 4);
    // The remainder of a negative year is negative in C++, so 100 is added and the remainder taken
    // again: -1 gives -1, then 99.
    case u'y': return padded((f.year % 100 + 100) % 100, 2);
    case u'm': return padded(f.month, 2);
    case u'd': return padded(f.day, 2);
    case u'h': return padded(f.hour, 2);
    case u'M': return padded(f.minute, 2);
    case u's': return padded(f.second, 2);
    case u't': return padded(f.hour, 2) + u':' + padded(f.minute, 2) + u':' + padded(f.second, 2);
    // Cut, not rounded: 999999 microseconds give "999", not a fourth digit.
    case u'N': return padded(f.microsecond / 1000, 3);
    case u'%': return QStringLiteral("%");
    default: return std::nullopt;
    }
}

// The old letter tokens in the order they are tried at each position.
struct LegacyToken {
    QStringView token;
    QStringView code;
};

// "yyyy" must stand before "yy", or a four-letter year would turn into "%y%y". Matching is
// case-sensitive, which keeps months (MM) apart from minutes (mm).
constexpr std::array<LegacyToken, 8> LEGACY_TOKENS{{
    {u"yyyy", u"%Y"},
    {u"yy", u"%y"},
    {u"MM", u"%m"},
    {u"dd", u"%d"},
    {u"HH", u"%h"},
    {u"mm", u"%M"},
    {u"ss", u"%s"},
    {u"zzz", u"%N"},
}};

// The length of `token` at the start of `rest`, braced ("{yyyy}") or bare; 0
// when neither is there.
qsizetype match_token(QStringView rest, QStringView token)
{
    const qsizetype n = token.size();
    // The length is tested first so that the indexing stays in range. The braces are consumed with
    // the token: "{yyyy}" returns 6.
    if (rest.size() >= n + 2 && rest[0] == u'{' && rest.sliced(1, n) == token && rest[n + 1] == u'}')
        return n + 2;
    return rest.startsWith(token) ? n : 0;
}

bool is_forbidden_in_file_name(QChar c)
{
    static constexpr QStringView forbidden = u"<>:/\\|?*\"\r\n\t";
    return forbidden.contains(c);
}

}  // namespace

QString format_time(const WallTime& when, QStringView pattern)
{
    const DateTimeFields fields = local_fields(when);
    QString out;
    out.reserve(pattern.size() + 16);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        // A "%" at the end, or before a letter that is no code, falls through and is copied as it
        // stands.
        if (pattern[i] == u'%' && i + 1 < pattern.size()) {
            if (const auto expansion = expand(pattern[i + 1], fields)) {
                out += *expansion;
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

QString migrate_legacy_pattern(QStringView pattern)
{
    QString old = pattern.toString();
    // Doubled before the scan, while every "%" is still literal. "%yyyy" becomes "%%%Y", which
    // prints a percent sign and the year; without this it would become "%%Y" and print "%Y".
    old.replace(u'%', QStringLiteral("%%"));
    const QStringView text = old;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QStringView rest = text.sliced(i);
        qsizetype matched = 0;
        for (const LegacyToken& t : LEGACY_TOKENS) {
            matched = match_token(rest, t.token);
            if (matched) {
                out += t.code;
                break;
            }
        }
        if (matched) {
            i += matched;
        } else {
            out += text[i++];
        }
    }
    return out;
}

QString render_filename(QStringView pattern, const WallTime& when)
{
    // Expansion comes before the replacement because it can bring in forbidden characters: "%t"
    // adds colons, so 12:30:05 ends as "12_30_05". Stripping first removes an outer line break
    // instead of turning it into "_".
    QString name = strip(format_time(when, pattern));
    for (QChar& c : name) {
        if (is_forbidden_in_file_name(c))
            c = u'_';
    }
    return name.isEmpty() ? QStringLiteral("log.txt") : name;
}

}  // namespace nv
