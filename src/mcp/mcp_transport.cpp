/*
 * Splits a byte stream into lines and writes lines back whole. next() looks for a line break in
 * the buffer and calls _fill() for more bytes when there is none; _pos marks the start of the
 * unread part. LineReader has no lock and belongs to one thread, while LineWriter makes its
 * callers take turns.
 */
#include "mcp_transport.h"

#include <cerrno>
#include <unistd.h>

namespace nv::mcp {

LineReader::LineReader(int fd, std::size_t max_line) : _fd(fd), _max_line(max_line) {}

bool LineReader::_fill()
{
    if (_eof)
        return false;
    if (_pos > 0) {
        _buffer.erase(0, _pos);
        _pos = 0;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(_fd, chunk, sizeof chunk);
        if (n > 0) {
            _buffer.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        _eof = true;
        return false;
    }
}

std::optional<LineReader::Line> LineReader::next()
{
    bool too_long = false;
    std::size_t scanned = _pos;
    for (;;) {
        const std::size_t end = _buffer.find('\n', scanned);
        if (end != std::string::npos) {
            Line line;
            line.too_long = too_long || end - _pos > _max_line;
            if (!line.too_long)
                line.text.assign(_buffer, _pos, end - _pos);
            _pos = end + 1;
            if (!line.text.empty() && line.text.back() == '\r')
                line.text.pop_back();
            return line;
        }
        if (_buffer.size() - _pos > _max_line) {
            // Drop what was read of an oversized line and keep skipping to its end.
            too_long = true;
            _buffer.clear();
            _pos = 0;
        }
        // _fill() moves the unread bytes to the front and resets _pos, so progress is kept as a
        // count: with 10 bytes pending, the next search starts at offset 10 instead of rescanning
        // them.
        const std::size_t pending = _buffer.size() - _pos;
        if (!_fill()) {
            if (too_long)
                return Line{{}, true};
            if (pending == 0)
                return std::nullopt;
            Line line{_buffer.substr(_pos), false};
            _pos = _buffer.size();
            return line;
        }
        scanned = _pos + pending;
    }
}

bool LineWriter::write(const std::string& line)
{
    // The line break is joined on first, so a single loop under the lock can finish partial writes
    // without another line getting in between.
    const std::string message = line + '\n';
    std::lock_guard guard(_lock);
    std::size_t done = 0;
    while (done < message.size()) {
        const ssize_t n = ::write(_fd, message.data() + done, message.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace nv::mcp
