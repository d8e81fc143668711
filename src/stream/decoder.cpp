#include "stream/decoder.h"

#include <unicode/ucnv.h>

#include <array>
#include <cstring>
#include <vector>

namespace nv {

namespace {

constexpr char16_t REPLACEMENT = 0xFFFD;

// Appends decoded UTF-16 units to a buffer sized for the worst case (one
// unit per input byte) and counts the replacements it writes.
struct Sink {
    char16_t* out;
    qsizetype replacements = 0;

    void put(char16_t unit) { *out++ = unit; }
    void put_code_point(char32_t c)
    {
        if (c < 0x10000) {
            put(static_cast<char16_t>(c));
        } else {
            put(static_cast<char16_t>(0xD7C0 + (c >> 10)));
            put(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
        }
    }
    void bad()
    {
        put(REPLACEMENT);
        ++replacements;
    }
};

// Every decoder below returns how many bytes it consumed. Unless `final`, it
// stops in front of a sequence that the end of the data cuts short, so that
// the caller can hold those bytes until more arrive.

// ---- ASCII and UTF-8 -------------------------------------------------------

// Copies a run of ASCII bytes, eight at a time while it can.
qsizetype copy_ascii(const uchar* p, qsizetype i, qsizetype n, Sink& sink)
{
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    while (i + 8 <= n) {
        std::uint64_t block;
        std::memcpy(&block, p + i, 8);
        if (block & high_bits)
            break;
        for (int k = 0; k < 8; ++k)
            sink.put(p[i + k]);
        i += 8;
    }
    while (i < n && p[i] < 0x80)
        sink.put(p[i++]);
    return i;
}

qsizetype decode_ascii(const uchar* p, qsizetype n, bool, Sink& sink)
{
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] < 0x80)
            sink.put(p[i]);
        else
            sink.bad();
    }
    return n;
}

// What a lead byte starts: the sequence length and the range of the second
// byte (the Unicode table of well-formed UTF-8); later bytes are 80..BF.
struct Utf8Lead {
    std::uint8_t length = 0;  // 0: the byte cannot start a sequence
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
};

constexpr std::array<Utf8Lead, 256> make_utf8_leads()
{
    std::array<Utf8Lead, 256> leads{};
    for (int b = 0xC2; b <= 0xDF; ++b)
        leads[b] = {2, 0x80, 0xBF};
    for (int b = 0xE1; b <= 0xEF; ++b)
        leads[b] = {3, 0x80, 0xBF};
    leads[0xE0] = {3, 0xA0, 0xBF};  // no overlong forms
    leads[0xED] = {3, 0x80, 0x9F};  // no surrogates
    for (int b = 0xF1; b <= 0xF3; ++b)
        leads[b] = {4, 0x80, 0xBF};
    leads[0xF0] = {4, 0x90, 0xBF};  // no overlong forms
    leads[0xF4] = {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return leads;
}

constexpr std::array<Utf8Lead, 256> UTF8_LEADS = make_utf8_leads();

// A well-formed sequence becomes its character; a maximal subpart of an
// ill-formed one (its longest well-formed start) becomes one U+FFFD and
// decoding resumes at the byte that broke it.
qsizetype decode_utf8(const uchar* p, qsizetype n, bool final, Sink& sink)
{
    qsizetype i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            i = copy_ascii(p, i, n, sink);
            continue;
        }
        const Utf8Lead lead = UTF8_LEADS[p[i]];
        if (lead.length == 0) {
            sink.bad();
            ++i;
            continue;
        }
        char32_t c = p[i] & (0x7F >> lead.length);
        int k = 1;
        for (; k < lead.length && i + k < n; ++k) {
            const uchar next = p[i + k];
            const bool second = k == 1;
            if (next < (second ? lead.low : 0x80) || next > (second ? lead.high : 0xBF))
                break;
            c = (c << 6) | (next & 0x3F);
        }
        if (k == lead.length) {
            sink.put_code_point(c);
        } else {
            if (i + k == n && !final)
                return i;
            sink.bad();
        }
        i += k;
    }
    return n;
}

// ---- UTF-16 ----------------------------------------------------------------

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

template <bool BigEndian>
char16_t unit_at(const uchar* p)
{
    return BigEndian ? char16_t(p[0] << 8 | p[1]) : char16_t(p[1] << 8 | p[0]);
}

// An unpaired surrogate and an odd last byte each become one U+FFFD.
template <bool BigEndian>
qsizetype decode_utf16(const uchar* p, qsizetype n, bool final, Sink& sink)
{
    qsizetype i = 0;
    for (; i + 1 < n; i += 2) {
        const char16_t u = unit_at<BigEndian>(p + i);
        if (is_high_surrogate(u)) {
            if (i + 3 >= n) {  // the partner is not here (yet)
                if (!final)
                    return i;
                sink.bad();
                continue;
            }
            const char16_t next = unit_at<BigEndian>(p + i + 2);
            if (is_low_surrogate(next)) {
                sink.put(u);
                sink.put(next);
                i += 2;
            } else {
                sink.bad();
            }
        } else if (is_low_surrogate(u)) {
            sink.bad();
        } else {
            sink.put(u);
        }
    }
    if (i < n) {
        if (!final)
            return i;
        sink.bad();
    }
    return n;
}

// ---- GBK and GB 2312 (EUC-CN) ---------------------------------------------

// A double-byte set: which bytes lead and trail a pair, and its mappings both
// ways. The mappings come from ICU's tables, keeping only what the set itself
// defines: no user-defined (private-use) areas and no single bytes above 7F.
struct DoubleByteSet {
    uchar lead_low, lead_high;
    bool (*is_trail)(uchar);
    std::vector<char16_t> decode;       // index (lead - 0x80) * 256 + trail; 0: unmapped
    std::vector<std::uint16_t> encode;  // index UTF-16 unit; 0: unmapped

    bool is_lead(uchar b) const { return b >= lead_low && b <= lead_high; }
    char16_t at(uchar lead, uchar trail) const { return decode[(lead - 0x80) * 256 + trail]; }
};

bool gbk_trail(uchar b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE); }
bool euc_trail(uchar b) { return b >= 0xA1 && b <= 0xFE; }

bool is_private_use(char16_t u) { return u >= 0xE000 && u <= 0xF8FF; }

// ICU name of the table; pairs whose lead exceeds `last_lead` are outside the set.
DoubleByteSet load_set(const char* icu_name, uchar lead_low, uchar lead_high, uchar last_lead,
                       bool (*is_trail)(uchar))
{
    DoubleByteSet set{lead_low, lead_high, is_trail, std::vector<char16_t>(128 * 256),
                      std::vector<std::uint16_t>(0x10000)};
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(icu_name, &status);
    if (U_FAILURE(status))
        return set;  // without ICU data every non-ASCII byte decodes as U+FFFD
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    for (int lead = lead_low; lead <= last_lead; ++lead) {
        for (int trail = 0; trail < 256; ++trail) {
            if (!is_trail(static_cast<uchar>(trail)))
                continue;
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            UChar units[4];
            status = U_ZERO_ERROR;
            ucnv_reset(converter);
            const int32_t count = ucnv_toUChars(converter, units, 4, pair, 2, &status);
            if (U_FAILURE(status) || count != 1 || units[0] < 0x80 || is_private_use(units[0]))
                continue;
            const char16_t unit = units[0];
            set.decode[(lead - 0x80) * 256 + trail] = unit;
            if (set.encode[unit] == 0)
                set.encode[unit] = static_cast<std::uint16_t>(lead << 8 | trail);
        }
    }
    ucnv_close(converter);
    return set;
}

const DoubleByteSet& gbk_set()
{
    static const DoubleByteSet set = load_set("GBK", 0x81, 0xFE, 0xFE, gbk_trail);
    return set;
}

// GB 2312 assigns rows 1 to 87 (lead bytes A1..F7); the rest of the EUC-CN
// pair space is unassigned.
const DoubleByteSet& euc_cn_set()
{
    static const DoubleByteSet set = load_set("EUC-CN", 0xA1, 0xFE, 0xF7, euc_trail);
    return set;
}

// A lead byte and a trail byte form one pair: its character, or one U+FFFD
// when the set leaves it unassigned, except that an ASCII trail byte is kept
// for itself. A lead byte before a byte that cannot trail is one U+FFFD.
qsizetype decode_double_byte(const DoubleByteSet& set, const uchar* p, qsizetype n, bool final, Sink& sink)
{
    qsizetype i = 0;
    while (i < n) {
        const uchar b = p[i];
        if (b < 0x80) {
            i = copy_ascii(p, i, n, sink);
            continue;
        }
        if (!set.is_lead(b)) {
            sink.bad();
            ++i;
            continue;
        }
        if (i + 1 == n) {
            if (!final)
                return i;
            sink.bad();
            ++i;
            continue;
        }
        const uchar trail = p[i + 1];
        if (!set.is_trail(trail)) {
            sink.bad();
            ++i;
            continue;
        }
        if (const char16_t c = set.at(b, trail)) {
            sink.put(c);
            i += 2;
        } else {
            sink.bad();
            i += trail < 0x80 ? 1 : 2;
        }
    }
    return n;
}

qsizetype decode_gbk(const uchar* p, qsizetype n, bool final, Sink& sink)
{
    return decode_double_byte(gbk_set(), p, n, final, sink);
}

qsizetype decode_euc_cn(const uchar* p, qsizetype n, bool final, Sink& sink)
{
    return decode_double_byte(euc_cn_set(), p, n, final, sink);
}

bool is_ascii(QByteArrayView data)
{
    const auto* p = reinterpret_cast<const uchar*>(data.data());
    const qsizetype n = data.size();
    std::uint64_t any = 0;
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t block;
        std::memcpy(&block, p + i, 8);
        any |= block;
    }
    for (; i < n; ++i)
        any |= p[i];
    return (any & 0x8080808080808080ULL) == 0;
}

bool is_ascii_compatible(Encoding encoding)
{
    return encoding != Encoding::utf16le && encoding != Encoding::utf16be;
}

using DecodeFn = qsizetype (*)(const uchar*, qsizetype, bool, Sink&);

DecodeFn decoder_of(Encoding encoding)
{
    switch (encoding) {
    case Encoding::ascii: return decode_ascii;
    case Encoding::utf8: return decode_utf8;
    case Encoding::utf16le: return decode_utf16<false>;
    case Encoding::utf16be: return decode_utf16<true>;
    case Encoding::gbk: return decode_gbk;
    case Encoding::euc_cn: return decode_euc_cn;
    }
    return decode_utf8;
}

}  // namespace

StreamDecoder::StreamDecoder(Encoding encoding) : _start(encoding), _encoding(encoding) {}

StreamDecoder::StreamDecoder(QStringView codec, std::optional<bool> utf16_be)
{
    const Encoding named = encoding_of(codec).value_or(Encoding::utf8);
    if (named == Encoding::utf16le) {
        _start = utf16_be.value_or(false) ? Encoding::utf16be : Encoding::utf16le;
        _bom_rule = true;
    } else {
        _start = named;
    }
    _encoding = _start;
    _sniff_bom = _bom_rule;
}

QString StreamDecoder::feed(QByteArrayView bytes) { return decode(bytes, false); }

QString StreamDecoder::finish()
{
    QString text = decode({}, true);
    _encoding = _start;
    _sniff_bom = _bom_rule;
    return text;
}

QString StreamDecoder::decode(QByteArrayView bytes, bool final)
{
    QByteArray joined;
    QByteArrayView data = bytes;
    if (!_pending.isEmpty()) {
        joined = _pending;
        joined.append(bytes);
        data = joined;
        _pending.clear();
    }
    if (_sniff_bom) {
        if (data.size() < 2 && !final) {
            _pending = data.toByteArray();
            return {};
        }
        if (data.startsWith("\xFE\xFF")) {
            _encoding = Encoding::utf16be;
            data = data.sliced(2);
        } else if (data.startsWith("\xFF\xFE")) {
            _encoding = Encoding::utf16le;
            data = data.sliced(2);
        }
        _sniff_bom = false;
    }

    if (data.isEmpty())
        return {};
    // Most received lines are plain ASCII, which Qt widens fastest.
    if (is_ascii_compatible(_encoding) && is_ascii(data))
        return QString::fromLatin1(data);

    QString text(data.size(), Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(text.data());
    Sink sink{begin};
    const auto* p = reinterpret_cast<const uchar*>(data.data());
    const qsizetype consumed = decoder_of(_encoding)(p, data.size(), final, sink);
    text.truncate(sink.out - begin);
    _replacements += sink.replacements;
    if (consumed < data.size())
        _pending = data.sliced(consumed).toByteArray();
    return text;
}

std::optional<std::uint16_t> double_byte_code(Encoding set, char16_t c)
{
    const DoubleByteSet* table = set == Encoding::gbk      ? &gbk_set()
                                 : set == Encoding::euc_cn ? &euc_cn_set()
                                                           : nullptr;
    if (!table || table->encode[c] == 0)
        return std::nullopt;
    return table->encode[c];
}

}  // namespace nv
