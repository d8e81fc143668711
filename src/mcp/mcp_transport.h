#pragma once
// The stdio transport of the MCP server: one JSON-RPC message a line.

#include <mutex>
#include <optional>
#include <string>

namespace nv::mcp {

// Reads lines from a file descriptor. A line longer than `max_line` bytes is
// read to its end and returned as `too_long` so that one bad message cannot
// exhaust memory or desynchronise the stream.
class LineReader {
public:
    explicit LineReader(int fd, std::size_t max_line = 64 * 1024 * 1024);

    struct Line {
        std::string text;
        bool too_long = false;
    };
    // The next line without its line break; nullopt once the input has ended.
    std::optional<Line> next();

private:
    bool _fill();

    int _fd;
    std::size_t _max_line;
    std::string _buffer;
    std::size_t _pos = 0;
    bool _eof = false;
};

// Writes whole lines to a file descriptor from any thread, one at a time.
class LineWriter {
public:
    explicit LineWriter(int fd) : _fd(fd) {}
    // False once the peer has gone away.
    bool write(const std::string& line);

private:
    std::mutex _lock;
    int _fd;
};

}  // namespace nv::mcp
