#include "stream/framer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace nv {

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr unsigned ESC = 0x1B;
constexpr unsigned BEL = 0x07;
constexpr qsizetype CSI_REACH = 64;      // positions after ESC a control sequence may span
constexpr qsizetype OSC_REACH = 256;     // the same for an operating-system command
constexpr std::size_t MAX_SPARES = 256;  // buffers kept for reuse
// A chunk's new buffer is rounded up to this, so that spares fit lines of
// about the same length.
constexpr qsizetype BUFFER_STEP = 32;

enum class Line { none, lf, cr, crlf };

// Sizes known at compile time: these are compared for every line.
constexpr QStringView UTF16_NAME(u"utf-16");

Line line_of(QStringView mode)
{
    static constexpr std::pair<QStringView, Line> table[] = {
        {QStringView(u"crlf"), Line::crlf}, {QStringView(u"lf"), Line::lf}, {QStringView(u"cr"), Line::cr}};
    for (const auto& [name, line] : table) {
        if (mode == name)
            return line;
    }
    return Line::none;
}

unsigned byte_at(QByteArrayView bytes, qsizetype i) { return static_cast<unsigned char>(bytes[i]); }

unsigned unit_at(QByteArrayView bytes, qsizetype i, bool big_endian)
{
    const unsigned first = byte_at(bytes, i);
    const unsigned second = byte_at(bytes, i + 1);
    return big_endian ? (first << 8 | second) : (second << 8 | first);
}

// Length of a leading UTF-16 byte-order mark (0 or 2) and the order it names.
std::pair<qsizetype, std::optional<bool>> byte_order_mark(QByteArrayView bytes)
{
    if (bytes.size() >= 2) {
        const unsigned first = byte_at(bytes, 0);
        const unsigned second = byte_at(bytes, 1);
        if (first == 0xFE && second == 0xFF)
            return {2, true};
        if (first == 0xFF && second == 0xFE)
            return {2, false};
    }
    return {0, std::nullopt};
}

DelimMatch found(qsizetype start, int length) { return {DelimFound::found, start, length}; }
DelimMatch partial(qsizetype start) { return {DelimFound::partial, start, 0}; }

DelimMatch byte_delim(QByteArrayView bytes, Line line, qsizetype from)
{
    const char* data = bytes.data();
    const qsizetype size = bytes.size();
    if (line != Line::crlf) {
        const char target = line == Line::lf ? LF : CR;
        const void* hit = from < size ? std::memchr(data + from, target, size - from) : nullptr;
        return hit ? found(static_cast<const char*>(hit) - data, 1) : DelimMatch{};
    }
    for (qsizetype i = from; i < size;) {
        const void* hit = std::memchr(data + i, CR, size - i);
        if (!hit)
            break;
        const qsizetype at = static_cast<const char*>(hit) - data;
        if (at + 1 == size)
            return partial(at);
        if (data[at + 1] == LF)
            return found(at, 2);
        i = at + 1;
    }
    return {};
}

// Units are read from `from` on; a trailing odd byte is left aside.
DelimMatch unit_delim(QByteArrayView bytes, Line line, bool big_endian, qsizetype from)
{
    const qsizetype size = bytes.size();
    const unsigned target = line == Line::lf ? 0x0A : 0x0D;
    for (qsizetype i = from; i + 1 < size; i += 2) {
        if (unit_at(bytes, i, big_endian) != target)
            continue;
        if (line != Line::crlf)
            return found(i, 2);
        if (i + 3 >= size)
            return partial(i);
        if (unit_at(bytes, i + 2, big_endian) == 0x0A)
            return found(i, 4);
    }
    if (from < size && (size - from) % 2 != 0)
        return partial(size - 1);
    return {};
}

DelimMatch find_delim_from(QByteArrayView bytes, Line line, bool utf16, bool big_endian, qsizetype from)
{
    if (line == Line::none)
        return {};
    return utf16 ? unit_delim(bytes, line, big_endian, from) : byte_delim(bytes, line, from);
}

// End (one past the last position) of the escape sequence whose ESC is at i,
// or none while it is unfinished. `code` reads the value at a position.
template <typename Code>
std::optional<qsizetype> escape_end(qsizetype i, qsizetype count, Code code)
{
    if (i + 1 >= count)
        return std::nullopt;
    switch (code(i + 1)) {
    case '[':
        for (qsizetype j = i + 2; j <= i + CSI_REACH; ++j) {
            if (j >= count)
                return std::nullopt;
            const unsigned c = code(j);
            if (c >= 0x40 && c <= 0x7E)
                return j + 1;
            if (c < 0x20 || c > 0x3F)
                return j;
        }
        return i + CSI_REACH + 1;
    case ']':
        for (qsizetype j = i + 2; j <= i + OSC_REACH; ++j) {
            if (j >= count)
                return std::nullopt;
            const unsigned c = code(j);
            if (c == BEL)
                return j + 1;
            if (c == ESC) {
                if (j + 1 >= count)
                    return std::nullopt;
                if (code(j + 1) == '\\')
                    return j + 2;
            }
        }
        return i + OSC_REACH + 1;
    case '(':
    case ')':
    case '*':
    case '+': return i + 2 < count ? std::optional<qsizetype>(i + 3) : std::nullopt;
    default: return i + 2;
    }
}

}  // namespace

DelimMatch find_delim(QByteArrayView bytes, QStringView mode, bool utf16, bool big_endian)
{
    return find_delim_from(bytes, line_of(mode), utf16, big_endian, 0);
}

bool only_breaks(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == CR || c == LF; });
}

bool only_newline_payload(QByteArrayView bytes, bool utf16, bool big_endian)
{
    if (bytes.isEmpty())
        return true;
    if (!utf16)
        return only_breaks(bytes);
    const auto [mark, order] = byte_order_mark(bytes);
    const bool be = order.value_or(big_endian);
    const qsizetype rest = bytes.size() - mark;
    if (rest == 0 || rest % 2 != 0)
        return false;
    for (qsizetype i = mark; i < bytes.size(); i += 2) {
        const unsigned unit = unit_at(bytes, i, be);
        if (unit != 0x0A && unit != 0x0D)
            return false;
    }
    return true;
}

qsizetype incomplete_control_index(QByteArrayView bytes)
{
    const char* data = bytes.data();
    const qsizetype size = bytes.size();
    const auto code = [&](qsizetype i) { return byte_at(bytes, i); };
    for (qsizetype i = 0; i < size;) {
        const void* hit = std::memchr(data + i, ESC, size - i);
        if (!hit)
            break;
        const qsizetype at = static_cast<const char*>(hit) - data;
        const auto end = escape_end(at, size, code);
        if (!end)
            return at;
        i = *end;
    }
    return size;
}

qsizetype incomplete_utf16_control(QByteArrayView bytes, bool big_endian)
{
    const qsizetype mark = byte_order_mark(bytes).first;
    const qsizetype units = (bytes.size() - mark) / 2;
    const auto code = [&](qsizetype k) { return unit_at(bytes, mark + 2 * k, big_endian); };
    for (qsizetype k = 0; k < units;) {
        if (code(k) != ESC) {
            ++k;
            continue;
        }
        const auto end = escape_end(k, units, code);
        if (!end)
            return mark + 2 * k;
        k = *end;
    }
    return bytes.size();
}

LineFramer::LineFramer(QString mode, QString encoding, bool idle, int idle_ms)
    : mode(std::move(mode)), encoding(std::move(encoding)), idle(idle), idle_ms(idle_ms)
{
}

bool LineFramer::utf16() const { return encoding == UTF16_NAME; }

std::vector<Chunk> LineFramer::push(QByteArrayView bytes, double now_ms, std::optional<WallTime> wall)
{
    std::vector<Chunk> out;
    push(bytes, now_ms, wall, out);
    return out;
}

void LineFramer::push(QByteArrayView bytes, double now_ms, std::optional<WallTime> wall,
                      std::vector<Chunk>& out)
{
    if (bytes.isEmpty())
        return;
    // An idle cut that fell due before these bytes came goes out first.
    if (idle_ms > 0) {
        if (auto chunk = poll(now_ms))
            out.push_back(std::move(*chunk));
    }
    if (!_frame_id || (idle && _last_byte_at && now_ms - *_last_byte_at >= idle_ms))
        _frame_id = ++_frame_seq;
    _last_byte_at = now_ms;
    // A held escape sequence waits again from the bytes that may complete it.
    if (held() == 0 || _hold_timer) {
        _start = now_ms;
        _hold_timer = false;
    }

    _buf.append(bytes.data(), bytes.size());
    if (_head.size() < 2)
        _head.append(bytes.first(std::min<qsizetype>(2 - _head.size(), bytes.size())));
    _arrivals.push_back({bytes.size(), now_ms, wall ? *wall : wall_now(), *_frame_id});
    if (utf16() && !_endian_set && _head.size() == 2) {
        _be = _head == QByteArrayView("\xFE\xFF", 2);
        _endian_set = true;
    }

    cut_lines(out);
    if (idle && idle_ms <= 0 && held() > 0) {
        if (auto chunk = idle_cut())
            out.push_back(std::move(*chunk));
    }
}

std::optional<Chunk> LineFramer::poll(double now_ms)
{
    // Held bytes that need no protection any more are due by their first arrival.
    if (_hold_timer && !hold_controls && held() > 0) {
        _hold_timer = false;
        _start = _arrivals.front().at_ms;
    }
    if (!idle || _hold_timer || !_start || held() == 0)
        return std::nullopt;
    if (now_ms - *_start >= idle_ms)
        return idle_cut();
    return std::nullopt;
}

std::optional<double> LineFramer::idle_due_ms() const
{
    if (!idle || held() == 0)
        return std::nullopt;
    // As poll: protected bytes wait for more; unprotected ones count from their first arrival.
    if (_hold_timer)
        return hold_controls ? std::nullopt : std::optional<double>(_arrivals.front().at_ms + idle_ms);
    return _start ? std::optional<double>(*_start + idle_ms) : std::nullopt;
}

std::optional<Chunk> LineFramer::flush()
{
    const bool hand_out = held() > 0 && !only_newline_payload(buf(), utf16(), _be);
    auto chunk = take(held(), 0, hand_out);
    reset();
    return chunk;
}

void LineFramer::reset()
{
    _buf.clear();
    _pos = 0;
    _start.reset();
    _hold_timer = false;
    _be = false;
    _endian_set = false;
    _frame_id.reset();
    _last_byte_at.reset();
    _arrivals.clear();
    _phase = 0;
    _odd_prefix.clear();
    _head.clear();
    _cr_prefix.clear();
    _scanned = 0;
    _spares.clear();
}

void LineFramer::reuse(QByteArray&& buffer)
{
    if (_spares.size() < MAX_SPARES && buffer.isDetached())
        _spares.push_back(std::move(buffer));
}

QByteArray LineFramer::filled(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    if (!_spares.empty()) {
        QByteArray spare = std::move(_spares.back());
        _spares.pop_back();
        // Too large a spare would waste memory for as long as its record is kept.
        if (spare.capacity() >= n && spare.capacity() < 2 * n + BUFFER_STEP) {
            spare.resize(n);
            std::memcpy(spare.data(), bytes.data(), static_cast<std::size_t>(n));
            return spare;
        }
    }
    QByteArray fresh;
    fresh.reserve((n + BUFFER_STEP - 1) / BUFFER_STEP * BUFFER_STEP);
    fresh.append(bytes);
    return fresh;
}

LineFramer::Search LineFramer::search() const
{
    const Line line = line_of(mode);
    const bool units = utf16();
    const QByteArrayView bytes = buf();
    // A held CR, or the first byte of a split unit, is searched as if in front of buf.
    QByteArrayView prefix;
    if (!_cr_prefix.isEmpty())
        prefix = _cr_prefix;
    else if (units && _phase == 1)
        prefix = _odd_prefix;
    qsizetype from = 0;
    if (!prefix.isEmpty()) {
        // A line ending that starts in the prefix ends within the next four bytes.
        QByteArray head = prefix.toByteArray();
        head.append(bytes.first(std::min<qsizetype>(4, bytes.size())));
        DelimMatch match = find_delim_from(head, line, units, _be, 0);
        if (match.kind == DelimFound::found || head.size() == prefix.size() + bytes.size()) {
            match.start -= prefix.size();
            return {match, 0};
        }
        from = units ? prefix.size() % 2 : 0;  // stay on the unit grid the prefix set
    }
    if (_scan_mode == mode && _scan_utf16 == units && _scan_be == _be)
        from = std::max(from, _scanned);
    const DelimMatch match = find_delim_from(bytes, line, units, _be, from);
    const qsizetype resume = match.kind == DelimFound::partial ? match.start : bytes.size();
    return {match, resume};
}

void LineFramer::cut_lines(std::vector<Chunk>& out)
{
    while (held() > 0) {
        const Search found = search();
        const DelimMatch& match = found.match;
        if (match.kind != DelimFound::found) {
            _scanned = found.resume;
            _scan_mode = mode;
            _scan_utf16 = utf16();
            _scan_be = _be;
            break;
        }
        const qsizetype end = match.start + match.length;
        if (end <= 0) {
            // The whole ending is the held CR, which already went out with its
            // piece (the mode changed meanwhile): drop it, or this never ends.
            _cr_prefix.clear();
            _scanned = 0;
            continue;
        }
        // An ending that completes bytes handed out before, and empty lines, make no chunk.
        const bool hand_out = match.start >= 0 && !only_newline_payload(buf().first(end), utf16(), _be);
        if (auto chunk = take(end, static_cast<int>(std::min<qsizetype>(match.length, end)), hand_out))
            out.push_back(std::move(*chunk));
    }
    if (held() == 0) {
        _start.reset();
        _hold_timer = false;
    }
}

bool LineFramer::pending_cr(QByteArrayView piece, bool units) const
{
    if (line_of(mode) != Line::crlf)
        return false;
    if (!units)
        return !piece.isEmpty() && piece.back() == CR;
    return piece.size() >= 2 && (_phase + piece.size()) % 2 == 0
           && unit_at(piece, piece.size() - 2, _be) == 0x0D;
}

std::optional<Chunk> LineFramer::idle_cut()
{
    const bool units = utf16();
    const QByteArrayView bytes = buf();
    qsizetype cut = bytes.size();
    if (hold_controls) {
        const qsizetype phase = std::min<qsizetype>(units ? _phase : 0, bytes.size());
        cut = units ? phase + incomplete_utf16_control(bytes.sliced(phase), _be)
                    : incomplete_control_index(bytes);
    }
    const QByteArrayView piece = bytes.first(cut);
    const bool cr = pending_cr(piece, units);
    const int break_len = cr ? (units ? 2 : 1) : 0;
    QByteArray cr_bytes = piece.last(break_len).toByteArray();  // piece dies with the discard
    const bool hand_out = !piece.isEmpty() && !only_newline_payload(piece, units, _be);

    auto chunk = take(cut, break_len, hand_out);
    if (cr)
        _cr_prefix = std::move(cr_bytes);
    _start.reset();
    _hold_timer = held() > 0;
    return chunk;
}

std::optional<Chunk> LineFramer::take(qsizetype n, int break_len, bool hand_out)
{
    std::optional<Chunk> chunk;
    if (hand_out) {
        const bool units = utf16();
        chunk.emplace();
        chunk->raw = filled(QByteArrayView(_buf.constData() + _pos, n));
        chunk->break_len = break_len;
        chunk->utf16_be = units ? std::optional<bool>(_be) : std::nullopt;
        chunk->utf16_offset = units ? _phase : 0;
        chunk->frame_id = _frame_id;
        // The arrivals cover buf byte for byte: the first one touched and the
        // one holding byte n - 1 time the chunk.
        qsizetype left = n;
        for (auto it = _arrivals.begin(); it != _arrivals.end() && left > 0; ++it) {
            if (it == _arrivals.begin()) {
                chunk->when = it->wall;
                chunk->first_ms = it->at_ms;
                chunk->frame_id = it->frame;
            }
            chunk->last_when = it->wall;
            chunk->last_ms = it->at_ms;
            left -= it->count;
        }
    }
    discard(n);
    return chunk;
}

void LineFramer::discard(qsizetype n)
{
    if (n == 0)
        return;
    if (utf16()) {
        _phase = static_cast<int>((_phase + n) % 2);
        _odd_prefix = _phase == 1 ? QByteArray(1, _buf.at(_pos + n - 1)) : QByteArray();
    }
    _pos += n;
    _cr_prefix.clear();
    _scanned = 0;

    for (qsizetype left = n; left > 0 && !_arrivals.empty();) {
        Arrival& front = _arrivals.front();
        if (front.count > left) {
            front.count -= left;
            break;
        }
        left -= front.count;
        _arrivals.pop_front();
    }
    // What stays behind a cut is timed from the arrival of its own first byte.
    _start = _arrivals.empty() ? std::nullopt : std::optional<double>(_arrivals.front().at_ms);

    // Reclaim the consumed front once it outweighs what is left: amortised O(1) per byte.
    if (_pos == _buf.size()) {
        _buf.resize(0);
        _pos = 0;
    } else if (_pos >= 4096 && _pos >= held()) {
        _buf.remove(0, _pos);
        _pos = 0;
    }
}

}  // namespace nv
