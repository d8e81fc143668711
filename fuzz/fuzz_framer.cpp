// Drives a LineFramer with a script of pushes, polls, flushes, resets and
// settings changes read from the input, and checks that no byte is lost,
// duplicated or reordered: every pushed byte leaves in a chunk, stays in buf,
// or was part of a piece of nothing but line-break bytes that is dropped.

#include "stream/framer.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using nv::Chunk;
using nv::LineFramer;

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "framer invariant broken: %s\n", what);
        std::abort();
    }
}

// Reads the script; past its end every read is 0.
class Script {
public:
    Script(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}
    bool done() const { return _at >= _size; }
    unsigned next() { return _at < _size ? _data[_at++] : 0; }

private:
    const std::uint8_t* _data;
    std::size_t _size;
    std::size_t _at = 0;
};

// Half the byte values map onto the bytes the framer treats specially.
char stream_byte(unsigned value)
{
    static constexpr char special[] = {'\r', '\n', '\0', '\x1b', '[',    ']', '\x07', '\\',
                                       '(',  'm',  'a',  '\xfe', '\xff', '1', ';',    '\r'};
    return value < 128 ? special[value % 16] : static_cast<char>(value);
}

// Bytes a dropped piece may hold: line breaks, and in UTF-16 the zero halves
// of their units and a byte-order mark in front of them.
bool droppable(char c, bool utf16)
{
    const auto b = static_cast<unsigned char>(c);
    return b == 0x0A || b == 0x0D || (utf16 && (b == 0x00 || b == 0xFE || b == 0xFF));
}

class Harness {
public:
    void run(Script& script)
    {
        while (!script.done())
            step(script);
        flush();
    }

private:
    void step(Script& script)
    {
        static const char* const modes[] = {"crlf", "lf", "cr", "none"};
        static const char* const encodings[] = {"utf-8", "utf-16", "utf-16", "gbk"};
        static const int waits[] = {0, 1, 5, 20, 500, -1};
        switch (script.next() % 10) {
        case 0:
        case 1:
        case 2:
        case 3: push(script); break;
        case 4:
            _now += script.next();
            check(_framer.poll(_now));
            break;
        case 5: flush(); break;
        case 6:
            _framer.reset();
            restart();
            break;
        case 7: _framer.mode = QString::fromLatin1(modes[script.next() % 4]); break;
        case 8: _framer.encoding = QString::fromLatin1(encodings[script.next() % 4]); break;
        case 9: {
            const unsigned pick = script.next();
            _framer.idle = pick & 1;
            _framer.idle_ms = waits[(pick >> 1) % 6];
            break;
        }
        }
        if (script.next() % 8 == 0)
            _framer.hold_controls = !_framer.hold_controls;
    }

    void push(Script& script)
    {
        QByteArray bytes(script.next() % 48, '\0');
        for (char& c : bytes)
            c = stream_byte(script.next());
        _now += script.next() % 64;
        const bool with_wall = script.next() & 1;
        _stream += bytes;
        const auto chunks = with_wall ? _framer.push(bytes, _now, nv::WallTime{1, 0})
                                      : _framer.push(bytes, _now);
        check(chunks);
        if (bytes.isEmpty()) {
            require(chunks.empty(), "empty push gave chunks");
            return;
        }
        const bool utf16 = _framer.encoding == u"utf-16";
        // Decided by this push; its idle-cut chunk may predate the decision.
        _endian_known = _endian_known || (utf16 && _stream.size() >= 2);
        require(!finished_line_in_buf(), "a finished line stayed in buf");
        // A zero wait hands out everything but an unfinished escape sequence.
        const QByteArrayView rest = _framer.buf();
        if (_framer.idle && _framer.idle_ms <= 0 && !rest.isEmpty()) {
            require(_framer.hold_controls, "a zero wait left bytes waiting");
            require(utf16 || rest[0] == '\x1b', "a zero wait held more than an escape sequence");
        }
    }

    // Whether buf still holds a line ending that the last push should have cut.
    // In UTF-16 that needs the unit grid, known while every byte that left buf
    // left in UTF-16 (the phase is then the parity of the bytes gone).
    bool finished_line_in_buf() const
    {
        const QByteArrayView buf = _framer.buf();
        if (_framer.encoding != u"utf-16")
            return nv::find_delim(buf, _framer.mode, false, false).kind == nv::DelimFound::found;
        if (!_grid_known || !_endian_known)
            return false;
        // From the first byte of a unit split by the last cut: that unit counts too.
        const QByteArrayView units = QByteArrayView(_stream).sliced(_gone - _gone % 2);
        return nv::find_delim(units, _framer.mode, true, big_endian()).kind == nv::DelimFound::found;
    }

    bool big_endian() const { return _stream.startsWith("\xfe\xff"); }

    // A flush resets the framer: the stream starts over after it.
    void flush()
    {
        check(_framer.flush());
        require(_framer.buf().isEmpty(), "flush left bytes");
        restart();
    }

    void check(const std::optional<Chunk>& chunk)
    {
        check(chunk ? std::vector<Chunk>{*chunk} : std::vector<Chunk>{});
    }

    void check(const std::vector<Chunk>& all)
    {
        const bool utf16 = _framer.encoding == u"utf-16";
        for (const Chunk& c : all)
            check_fields(c, utf16);

        // buf is exactly the unhanded tail of the stream.
        const QByteArrayView buf = _framer.buf();
        require(buf.size() <= _stream.size(), "buf longer than the stream");
        const qsizetype gone = _stream.size() - buf.size();
        require(QByteArrayView(_stream).sliced(gone) == buf, "buf is not the stream's tail");
        require(gone >= _gone, "bytes came back into buf");

        // What left buf since the last check: the chunks in order, with only
        // droppable bytes between and after them.
        const QByteArrayView left = QByteArrayView(_stream).sliced(_gone, gone - _gone);
        qsizetype at = 0;
        for (const Chunk& c : all) {
            const qsizetype found = left.indexOf(c.raw, at);
            require(found >= 0, "chunk bytes are not the stream's");
            for (qsizetype i = at; i < found; ++i)
                require(droppable(left[i], utf16), "non-break bytes were dropped");
            at = found + c.raw.size();
            // A chunk of droppable bytes alone might sit elsewhere than matched.
            const bool placed = !std::all_of(c.raw.begin(), c.raw.end(),
                                             [&](char b) { return droppable(b, utf16); });
            if (utf16 && _grid_known && placed) {
                require(c.utf16_offset == (_gone + found) % 2, "utf16_offset off the unit grid");
                if (_endian_known)
                    require(*c.utf16_be == big_endian(), "utf16_be differs from the stream's mark");
            }
        }
        for (qsizetype i = at; i < left.size(); ++i)
            require(droppable(left[i], utf16), "non-break bytes were dropped");
        if (!utf16 && gone > _gone)
            _grid_known = false;
        _gone = gone;
    }

    void check_fields(const Chunk& c, bool utf16)
    {
        require(!c.raw.isEmpty(), "empty chunk");
        require(c.break_len >= 0 && c.break_len <= c.raw.size(), "break_len outside raw");
        require(c.utf16_be.has_value() == utf16, "utf16_be set outside utf-16");
        require(c.utf16_offset == 0 || (utf16 && c.utf16_offset == 1), "bad utf16_offset");
        require(c.frame_id && *c.frame_id >= _last_frame, "frame ids went backwards");
        _last_frame = *c.frame_id;
        require(c.when && c.last_when && c.first_ms && c.last_ms, "chunk without times");
        require(*c.first_ms <= *c.last_ms, "first arrival after last");
    }

    void restart()
    {
        _stream.clear();
        _gone = 0;
        _grid_known = true;
        _endian_known = false;
    }

    LineFramer _framer{QStringLiteral("crlf"), QStringLiteral("utf-8"), true, 20};
    QByteArray _stream;          // pushed since the last reset
    qsizetype _gone = 0;         // of which this many left buf
    bool _grid_known = true;     // every byte gone left in UTF-16
    bool _endian_known = false;  // a UTF-16 push saw the stream's first two bytes
    double _now = 0;
    std::int64_t _last_frame = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Script script(data, size);
    Harness harness;
    harness.run(script);
    return 0;
}
