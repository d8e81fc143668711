/*
 * Drives a log writer end to end: lines go in through offer(), a background writer encodes and
 * writes them, and the tests then compare the file's bytes with dropped() and error(). Most tests
 * call close() before reading results, because lines may still be queued until then. Two tests use
 * a named pipe that nobody reads yet, which holds the writer in its open and makes a full queue
 * and a close timeout repeatable. The remaining tests cover a path that cannot be opened, a device
 * that refuses writes and an unknown character set.
 */
#include "stream/log_writer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv {
namespace {

using namespace std::chrono_literals;

// Takes unsigned values because a braced 0xD6 would be a narrowing error where char is signed.
QByteArray bytes_of(std::initializer_list<unsigned char> list)
{
    QByteArray out;
    for (const unsigned char b : list)
        out += static_cast<char>(b);
    return out;
}

QString numbered_line(int n) { return QStringLiteral("line %1\n").arg(n); }

// Both ends are included, so 2 to 200 gives 199 lines.
QByteArray numbered_lines(int first, int last)
{
    QByteArray out;
    for (int n = first; n <= last; ++n)
        out += numbered_line(n).toUtf8();
    return out;
}

class LogWriterTest : public ::testing::Test {
protected:
    QString file(const char* name) const { return _dir.filePath(QString::fromLatin1(name)); }

    static QByteArray contents(const QString& path)
    {
        QFile f(path);
        // The marker text makes a missing file fail a comparison instead of passing for an empty
        // one.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }

    static void put(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    // Writes each line through a writer that is then closed.
    static void write_lines(const QString& path, const QString& encoding, bool append,
                            const QStringList& lines)
    {
        LogWriter writer(path, encoding, append);
        for (const QString& line : lines)
            EXPECT_TRUE(writer.offer(line));
        // Closing first lets the queued lines reach the file, so the count and error read next
        // cover them.
        writer.close();
        EXPECT_EQ(writer.dropped(), 0);
        EXPECT_EQ(writer.error(), QString());
    }

    // A named pipe: the writer's open waits until the test opens the reading end,
    // which holds the writer up for as long as the test needs.
    QString make_fifo() const
    {
        const QString path = file("held.log");
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return path;
    }

    static QByteArray read_until(int fd, qsizetype size)
    {
        QByteArray out;
        char buffer[4096];
        // A negative size reads to the end of the file, which a pipe reports once its writing end
        // is closed. The result can be longer than size, as a read is not cut to the bytes still
        // wanted.
        while (size < 0 || out.size() < size) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.append(buffer, n);
        }
        return out;
    }

    QTemporaryDir _dir;
};

TEST_F(LogWriterTest, CharactersOutsideTheCharacterSetBecomeQuestionMarks)
{
    struct Case {
        const char* encoding;
        QString line;
        QByteArray expected;
    };
    // The emoji takes two units in a QString but gives a single 0x3F in gbk and gb2312. In UTF-16
    // it becomes D83D DE00, stored as 3D D8 00 DE, while the lone D800 becomes 3F 00.
    const Case cases[] = {
        {"utf-8", QStringLiteral("é中\n"), QByteArray("\xC3\xA9\xE4\xB8\xAD\n")},
        {"ascii", QStringLiteral("aé\r\n"), QByteArray("a?\r\n")},
        {"gbk", QStringLiteral("中😀é\n"), bytes_of({0xD6, 0xD0, 0x3F, 0xA8, 0xA6, 0x0A})},
        {"gb2312", QStringLiteral("中😀\n"), bytes_of({0xD6, 0xD0, 0x3F, 0x0A})},
        // Little-endian with a byte-order mark on the empty file; a lone
        // surrogate cannot be encoded at all.
        {"utf-16", QStringLiteral("A😀") + QChar(0xD800) + QStringLiteral("\n"),
         bytes_of({0xFF, 0xFE, 0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x3F, 0x00, 0x0A, 0x00})},
    };
    for (const Case& c : cases) {
        // One file per encoding, so the UTF-16 case starts on a new file and gets its byte-order
        // mark.
        const QString path = file(c.encoding);
        write_lines(path, QString::fromLatin1(c.encoding), false, {c.line});
        EXPECT_EQ(contents(path).toHex(' '), c.expected.toHex(' ')) << c.encoding;
    }
}

TEST_F(LogWriterTest, AppendKeepsTheFileAndOverwriteReplacesIt)
{
    struct Case {
        const char* encoding;
        bool append;
        QByteArray before;
        QByteArray after;
    };
    const QByteArray utf16_old = bytes_of({0xFF, 0xFE, 0x41, 0x00, 0x0A, 0x00});
    const Case cases[] = {
        {"utf-8", true, "old\n", "old\nB\n"},
        {"utf-8", false, "old\n", "B\n"},
        // No second byte-order mark when appending to a non-empty file.
        {"utf-16", true, utf16_old, utf16_old + bytes_of({0x42, 0x00, 0x0A, 0x00})},
        {"utf-16", false, utf16_old, bytes_of({0xFF, 0xFE, 0x42, 0x00, 0x0A, 0x00})},
        {"utf-16", true, "", bytes_of({0xFF, 0xFE, 0x42, 0x00, 0x0A, 0x00})},
    };
    for (const Case& c : cases) {
        const QString path = file("log.txt");
        // Every case shares this path, so the old content is put back before each one.
        put(path, c.before);
        write_lines(path, QString::fromLatin1(c.encoding), c.append, {QStringLiteral("B\n")});
        EXPECT_EQ(contents(path).toHex(' '), c.after.toHex(' '))
            << c.encoding << (c.append ? " append" : " overwrite");
    }
}

TEST_F(LogWriterTest, AFullQueueRefusesTheNewestLine)
{
    const QString fifo = make_fifo();
    LogWriter writer(fifo, QStringLiteral("utf-8"), false);
    for (int n = 1; n <= 200; ++n)
        ASSERT_TRUE(writer.offer(numbered_line(n))) << n;
    EXPECT_FALSE(writer.offer(numbered_line(201)));
    EXPECT_EQ(writer.dropped(), 1);

    // Opening the reading end releases the writer from its own open.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const QByteArray expected = numbered_lines(1, 200);
    // Asks for the exact size, because the pipe stays open until close() and reading to its end
    // here would block.
    EXPECT_EQ(read_until(fd, expected.size()), expected);
    writer.close();
    EXPECT_EQ(read_until(fd, -1), QByteArray());  // the writer closed the file
    ::close(fd);
    EXPECT_EQ(writer.dropped(), 1);
    EXPECT_EQ(writer.error(), QString());
}

TEST_F(LogWriterTest, CloseGivesUpTheOldestLineAndLeavesASlowWriterRunning)
{
    const QString fifo = make_fifo();
    LogWriter writer(fifo, QStringLiteral("utf-8"), false);
    for (int n = 1; n <= 200; ++n)
        ASSERT_TRUE(writer.offer(numbered_line(n)));

    // The writer cannot finish while nothing reads: one line gave way to the
    // stop marker and one more counts for the timeout.
    writer.close(0.0);
    EXPECT_EQ(writer.dropped(), 2);
    // After close() a line is refused and counted even though the writer is still running.
    EXPECT_FALSE(writer.offer(numbered_line(201)));
    EXPECT_EQ(writer.dropped(), 3);

    // Left on its own, the writer still writes everything that stayed queued.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_until(fd, -1), numbered_lines(2, 200));
    ::close(fd);
}

TEST_F(LogWriterTest, AFailedOpenRefusesEveryLaterLine)
{
    LogWriter writer(file("missing/folder/log.txt"), QStringLiteral("utf-8"), true);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The open fails in the background, so the test polls for the error; the deadline keeps a
    // missing error from hanging it.
    while (writer.error().isEmpty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(writer.error().isEmpty());
    EXPECT_FALSE(writer.offer(QStringLiteral("a\n")));
    EXPECT_FALSE(writer.offer(QStringLiteral("b\n")));
    EXPECT_EQ(writer.dropped(), 2);
    writer.close();
    // Both lines were counted when refused, so close() must not count them again.
    EXPECT_EQ(writer.dropped(), 2);
    EXPECT_FALSE(QFile::exists(file("missing/folder/log.txt")));
}

TEST_F(LogWriterTest, AFailedWriteCountsTheLineAndEndsTheWriter)
{
    // This device opens normally and fails each write with ENOSPC, so the line is accepted first
    // and lost later.
    LogWriter writer(QStringLiteral("/dev/full"), QStringLiteral("utf-8"), false);
    EXPECT_TRUE(writer.offer(QStringLiteral("a\n")));
    writer.close();
    // The system's English message for ENOSPC.
    EXPECT_EQ(writer.error(), QStringLiteral("No space left on device"));
    EXPECT_EQ(writer.dropped(), 1);
    EXPECT_FALSE(writer.offer(QStringLiteral("b\n")));
    EXPECT_EQ(writer.dropped(), 2);
}

TEST_F(LogWriterTest, AnUnknownCharacterSetIsAnError)
{
    const QString path = file("log.txt");
    LogWriter writer(path, QStringLiteral("latin-9"), false);
    writer.offer(QStringLiteral("a\n"));
    writer.close();
    EXPECT_FALSE(writer.error().isEmpty());
    // A refused character set must not leave an empty file behind.
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
}  // namespace nv
