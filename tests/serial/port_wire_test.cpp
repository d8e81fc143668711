// The messages between an instance and its port process: every field crosses
// whole, and a reader survives truncated, oversized and garbage streams.
#include "serial/port_wire.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

namespace nv {
namespace {

// Fills the fields with values that a careless encoding would change: a negative id, a NUL and a
// line end in the data, 304 bytes so that the length does not fit in one byte, and text outside
// ASCII.
WriteRequest full_request()
{
    WriteRequest request;
    request.id = -7;
    request.data = QByteArray("\x00\xff\r\n", 4) + QByteArray(300, 'x');
    request.metadata = Json{{"source", "agent"}, {"nested", {1, 2.5, nullptr, "文本"}}};
    request.queued_at = WallTime{1773561909123456, 28800};
    request.queued_mono = 12345.678901234567;
    request.started_at = WallTime{-5, -3600};
    // Gives 0.30000000000000004, which differs from 0.3, so a double sent with rounded digits
    // would be caught.
    request.started_mono = 0.1 + 0.2;
    request.status = QString(WRITE_PARTIAL);
    request.written = 3;
    request.scheduled_mono = 99.000000001;
    request.repeat_generation = 42;
    return request;
}

void expect_same(const WriteRequest& a, const WriteRequest& b)
{
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.metadata, b.metadata);
    EXPECT_EQ(a.queued_at, b.queued_at);
    EXPECT_EQ(a.queued_mono, b.queued_mono);  // bit for bit
    EXPECT_EQ(a.started_at, b.started_at);
    EXPECT_EQ(a.started_mono, b.started_mono);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.written, b.written);
    EXPECT_EQ(a.scheduled_mono, b.scheduled_mono);
    EXPECT_EQ(a.repeat_generation, b.repeat_generation);
}

void expect_same(const SerialEvent& a, const SerialEvent& b)
{
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.when, b.when);
    EXPECT_EQ(a.mono, b.mono);
    EXPECT_EQ(a.sequence, b.sequence);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.repeat_generation, b.repeat_generation);
    EXPECT_EQ(a.skipped_periods, b.skipped_periods);
    EXPECT_EQ(a.task_id, b.task_id);
    EXPECT_EQ(a.details, b.details);
    // Must stop here on a mismatch, since the next lines read both requests. ASSERT_EQ leaves this
    // function only, not the calling test.
    ASSERT_EQ(a.request.has_value(), b.request.has_value());
    if (a.request)
        expect_same(*a.request, *b.request);
}

// The view points into the frame and copies nothing, so the frame must outlive it; a temporary
// frame lives until the surrounding decode call has returned. The frame must be at least a header
// long.
QByteArrayView payload_of(const QByteArray& frame)
{
    return QByteArrayView(frame).sliced(FRAME_HEADER_BYTES);
}

SerialEvent round_trip(const SerialEvent& event) { return decode_event(payload_of(encode_event(event))); }

TEST(PortWire, EventsKeepEveryField)
{
    SerialEvent full;
    full.kind = QString(KIND_TX);
    full.data = QByteArray("\x00\x01\x02", 3);
    full.when = WallTime{1773561909000001, 19800};
    full.mono = 1.0 / 3.0;
    full.sequence = 9007199254740993;  // beyond a double's integers
    full.request = full_request();
    full.status = QString(WRITE_PARTIAL);
    full.repeat_generation = 0;
    full.skipped_periods = 17;
    full.task_id = QStringLiteral("任务-1");
    full.details = Json(nullptr);  // present but null stays present
    expect_same(round_trip(full), full);

    SerialEvent bare;
    bare.kind = QString(KIND_CLOCK);
    const SerialEvent back = round_trip(bare);
    expect_same(back, bare);
    EXPECT_FALSE(back.details.has_value());
    EXPECT_FALSE(back.request.has_value());
}

// Every kind of the table, one outside it, and data of every size class.
TEST(PortWire, EventKindsAndDataCrossWhole)
{
    // Built from the table itself, so a kind added there is tested without a change here; the
    // extra one has no index in the table and still has to come back with its text.
    std::vector<QString> kinds(SERIAL_EVENT_KINDS.begin(), SERIAL_EVENT_KINDS.end());
    kinds.push_back(QStringLiteral("新的-kind"));
    for (const QString& kind : kinds) {
        for (const qsizetype size : {0, 1, 4096, 1 << 20}) {
            SerialEvent event;
            event.kind = kind;
            event.data = QByteArray(size, '\xfe');
            event.sequence = -size;
            // -0.0 == 0.0 holds, so expect_same would miss a lost sign and signbit has to ask for
            // it.
            event.mono = -0.0;
            const SerialEvent back = round_trip(event);
            expect_same(back, event);
            EXPECT_TRUE(std::signbit(back.mono)) << kind.toStdString();
        }
    }
}

// Payloads in the event form whose head lies: each is refused, none is read past its end.
TEST(PortWire, BadEventFormsAreRefused)
{
    SerialEvent event;
    event.kind = QString(KIND_RX);
    event.data = QByteArray("abc");
    const QByteArray valid = payload_of(encode_event(event)).toByteArray();
    // Comes to byte 30, the low byte of the data length. Writing 4 there claims one byte more than
    // abc has.
    const qsizetype data_length_at = 2 + 8 + 8 + 8 + 4;
    QByteArray bad_kind = valid;
    // The first index past the table, whose valid ones run from 0 to size - 1.
    bad_kind[1] = static_cast<char>(SERIAL_EVENT_KINDS.size());
    QByteArray custom_without_text = valid;
    custom_without_text[1] = '\xff';
    QByteArray long_data = valid;
    long_data[data_length_at] = 4;
    QByteArray trailing = valid + 'x';
    QByteArray rare_not_a_map = valid;
    // Swaps the last four bytes for a length of 1, low byte first, and one byte of content. The
    // size 5 is spelled out because the literal holds NULs.
    rare_not_a_map.chop(4);
    rare_not_a_map += QByteArray("\x01\0\0\0\x05", 5);  // the CBOR number 5
    const QByteArray cases[] = {bad_kind, custom_without_text, long_data,
                                trailing, rare_not_a_map,      valid.left(10)};
    for (const QByteArray& payload : cases)
        EXPECT_THROW(decode_event(payload), WireError) << payload.toHex().toStdString();
}

TEST(PortWire, CommandsKeepEveryField)
{
    const RepeatControl control{5, 2, RepeatSnapshot{QByteArray("ab\0c", 4), 10, Json{{"k", 1}}}};
    const RepeatControl stop{6, 3, std::nullopt};
    const SeriesStart series{"p", 25, Json{{"m", true}}, Json(1000), QStringLiteral("t1"), 8};
    const SeriesStop series_stop{QStringLiteral("t1"), 8};

    // std::get throws if the decoder picked another type, so this checks the type as well as the
    // content.
    EXPECT_EQ(std::get<RepeatControl>(decode_command(payload_of(encode_command(control)))), control);
    EXPECT_EQ(std::get<RepeatControl>(decode_command(payload_of(encode_command(stop)))), stop);

    const auto s = std::get<SeriesStart>(decode_command(payload_of(encode_command(series))));
    EXPECT_EQ(s.data, series.data);
    EXPECT_EQ(s.interval_ms, 25);
    EXPECT_EQ(s.metadata, series.metadata);
    EXPECT_EQ(s.count, Json(1000));
    EXPECT_EQ(s.task_id, series.task_id);
    EXPECT_EQ(s.generation, 8);

    const auto ss = std::get<SeriesStop>(decode_command(payload_of(encode_command(series_stop))));
    EXPECT_EQ(ss.task_id, series_stop.task_id);
    EXPECT_EQ(ss.generation, 8);

    const auto w = std::get<WriteCommand>(
        decode_command(payload_of(encode_command(WriteCommand{full_request()}))));
    expect_same(w.request, full_request());

    EXPECT_EQ(std::get<BarrierCommand>(decode_command(payload_of(encode_command(BarrierCommand{77})))).token,
              77);
    EXPECT_EQ(std::get<CaptureBoundaryCommand>(
                  decode_command(payload_of(encode_command(CaptureBoundaryCommand{3}))))
                  .token,
              3);
    EXPECT_EQ(command_kind(CaptureBoundaryCommand{}), QStringLiteral("capture_boundary"));
    EXPECT_EQ(command_kind(RepeatControl{}), QStringLiteral("repeat"));
}

// Well-formed CBOR that is not a message of this protocol.
TEST(PortWire, MistypedMessagesAreRefused)
{
    // In order: no object at all, a missing value, an unknown kind, a token as text, a token of
    // 2^64 - 1 that does not fit a signed 64-bit integer, a snapshot that is a number, and data as
    // a text string where bytes are due.
    const Json cases[] = {
        Json(5),
        Json{{"kind", "write"}},
        Json{{"kind", "launch"}, {"value", Json::object()}},
        Json{{"kind", "barrier"}, {"value", {{"token", "1"}}}},
        Json{{"kind", "barrier"}, {"value", {{"token", 18446744073709551615ULL}}}},
        Json{{"kind", "repeat"}, {"value", {{"generation", 1}, {"reset", 0}, {"snapshot", 3}}}},
        Json{{"kind", "write"}, {"value", {{"id", 1}, {"data", "text, not bytes"}}}},
    };
    for (const Json& message : cases) {
        std::vector<std::uint8_t> cbor;
        Json::to_cbor(message, cbor);
        const QByteArrayView payload(reinterpret_cast<const char*>(cbor.data()),
                                     static_cast<qsizetype>(cbor.size()));
        EXPECT_THROW(decode_command(payload), WireError) << message.dump();
        EXPECT_THROW(decode_event(payload), WireError) << message.dump();
    }
    // A write that claims more bytes written than it holds.
    WriteRequest request = full_request();
    // 305 of 304 bytes. The encoder lets it through, so the refusal comes from the decoder.
    request.written = request.data.size() + 1;
    EXPECT_THROW(decode_command(payload_of(encode_command(WriteCommand{request}))), WireError);
}

TEST(PortWire, GarbageNeverCrashesTheDecoder)
{
    std::mt19937 random(20260315);
    const QByteArray valid = encode_event(SerialEvent{QString(KIND_RX), QByteArray(64, 'r')});
    for (int round = 0; round < 3000; ++round) {
        QByteArray bytes = valid.mid(FRAME_HEADER_BYTES);
        // Every third round cuts: the remainder is below the size, so at least one byte is lost
        // and the result may be empty. The other rounds overwrite one to four bytes and keep the
        // length.
        if (round % 3 == 0) {
            bytes.resize(static_cast<qsizetype>(random() % bytes.size()));  // cut short
        } else {
            for (int flips = 1 + random() % 4; flips > 0; --flips)
                bytes[static_cast<qsizetype>(random() % bytes.size())] = static_cast<char>(random());
        }
        // Both outcomes are fine, since a changed data byte still decodes; an exception of another
        // type would fail the test.
        try {
            decode_event(bytes);
        } catch (const WireError&) {
        }
    }
    // Deep nesting is refused before the reader recurses through it.
    const QByteArray deep(1 << 20, '\x81');
    // 0x81 opens a CBOR array of one item, so this is 1048576 arrays inside one another.
    EXPECT_THROW(decode_event(deep), WireError);
}

TEST(PortWire, ConfigCrossesAsOneLine)
{
    PortConfig cfg;
    cfg.port = QStringLiteral("/tmp/端口 a");
    cfg.baud = 921600;
    cfg.data_bits = 5;
    cfg.parity = QStringLiteral("mark");
    cfg.stop_bits = 1.5;
    cfg.flow = QStringLiteral("hardware");
    cfg.rts = false;
    cfg.dtr = false;
    const QByteArray line = encode_config(cfg);
    EXPECT_FALSE(line.contains('\n'));
    const PortConfig back = decode_config(line);
    EXPECT_EQ(back.port, cfg.port);
    EXPECT_EQ(back.baud, cfg.baud);
    EXPECT_EQ(back.data_bits, cfg.data_bits);
    EXPECT_EQ(back.parity, cfg.parity);
    EXPECT_EQ(back.stop_bits, cfg.stop_bits);
    EXPECT_EQ(back.flow, cfg.flow);
    EXPECT_EQ(back.rts, cfg.rts);
    EXPECT_EQ(back.dtr, cfg.dtr);

    for (const char* bad : {"", "{}", "[1]", "{\"port\": 1}", "not json"})
        EXPECT_THROW(decode_config(QByteArrayView(bad)), WireError) << bad;
    QByteArray extra = line;
    // Position 1 is just after the opening brace: the JSON stays valid but gains an unknown key,
    // which is refused.
    extra.insert(1, "\"x\": 1, ");
    EXPECT_THROW(decode_config(extra), WireError);
}

// A pipe with a frame reader on its read end.
class FrameStream : public ::testing::Test {
protected:
    PipeEnds pipe = make_pipe();
    FrameReader reader{pipe.read.get()};

    // Runs on the reading thread, so what is sent has to fit the pipe's buffer, 64 KiB by default
    // on Linux; bigger frames need a writer thread.
    void send(QByteArrayView bytes) { ASSERT_TRUE(write_all(pipe.write.get(), bytes)); }
    SerialEvent next_event(int timeout_ms = 2000)
    {
        QByteArray payload;
        EXPECT_EQ(reader.next(payload, timeout_ms), FrameReader::Result::frame);
        return decode_event(payload);
    }
    // The filling letter follows from the sequence, so mixed-up frames differ in content: 1 gives
    // b, 2 gives c.
    static SerialEvent event(std::int64_t sequence, qsizetype size)
    {
        SerialEvent e;
        e.kind = QString(KIND_RX);
        e.sequence = sequence;
        e.data = QByteArray(size, static_cast<char>('a' + sequence % 26));
        return e;
    }
};

TEST_F(FrameStream, SplitAndMergedFramesArriveWholeAndInOrder)
{
    // Two frames in one write, then one frame a byte at a time.
    send(encode_event(event(1, 10)) + encode_event(event(2, 30000)));
    EXPECT_EQ(next_event().sequence, 1);
    EXPECT_EQ(next_event().data, event(2, 30000).data);

    const QByteArray frame = encode_event(event(3, 5));
    // Single bytes split even the length header, so the reader has to keep what it has between
    // reads.
    std::thread writer([&] {
        for (char byte : frame)
            write_all(pipe.write.get(), QByteArrayView(&byte, 1));
    });
    EXPECT_EQ(next_event().sequence, 3);
    writer.join();

    QByteArray payload;
    // With the write end open an empty pipe is a time-out; after the reset it is the end, because
    // no frame was begun.
    EXPECT_EQ(reader.next(payload, 20), FrameReader::Result::timeout);
    pipe.write.reset();
    EXPECT_EQ(reader.next(payload, 2000), FrameReader::Result::end);
}

TEST_F(FrameStream, APacedReaderWaitsOutItsPeriodUnlessWokenOrOutOfTime)
{
    using Clock = std::chrono::steady_clock;
    const UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
    FrameReader paced(pipe.read.get(), wake.get());
    paced.pace_reads(200);
    QByteArray payload;
    const auto sequence = [&] { return decode_event(payload).sequence; };

    send(encode_event(event(1, 10)));
    ASSERT_EQ(paced.next(payload, 2000), FrameReader::Result::frame);  // the first read is not held back
    // Taken after the read, so the measured time is a little short of the real period; 190 instead
    // of 200 allows for that.
    const auto first_read = Clock::now();
    send(encode_event(event(2, 10)));
    // Both frames are in the pipe before the next call, so the time-out below comes from the
    // period and not from missing data.
    send(encode_event(event(3, 10)));

    // Within the period only the caller's own time-out or the wake ends a wait.
    EXPECT_EQ(paced.next(payload, 20), FrameReader::Result::timeout);
    ASSERT_EQ(paced.next(payload, 2000), FrameReader::Result::frame);
    EXPECT_GE(Clock::now() - first_read, std::chrono::milliseconds(190));
    EXPECT_EQ(sequence(), 2);
    ASSERT_EQ(paced.next(payload, 0), FrameReader::Result::frame);  // read together with the second
    EXPECT_EQ(sequence(), 3);

    send(encode_event(event(4, 10)));
    // The wake is written with frame 4 already waiting, and an eventfd takes eight bytes at a
    // time. Since the call after the woken one delivers the frame, one wake ends one wait and
    // loses nothing.
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(wake.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_EQ(paced.next(payload, -1), FrameReader::Result::timeout);
    ASSERT_EQ(paced.next(payload, 2000), FrameReader::Result::frame);
    EXPECT_EQ(sequence(), 4);
}

TEST_F(FrameStream, LargeFramesCrossAPipeWithoutLoss)
{
    const QByteArray big = encode_command(WriteCommand{WriteRequest{1, QByteArray(1 << 20, 'w')}});
    // A megabyte exceeds the pipe's default buffer, so write_all blocks until the reader drains
    // it; joining before the read would deadlock.
    std::thread writer([&] { write_all(pipe.write.get(), big); });
    QByteArray payload;
    ASSERT_EQ(reader.next(payload, 5000), FrameReader::Result::frame);
    writer.join();
    EXPECT_EQ(std::get<WriteCommand>(decode_command(payload)).request.data.size(), 1 << 20);
}

TEST_F(FrameStream, StreamEndingInsideAFrameIsAnError)
{
    const QByteArray frame = encode_event(event(1, 100));
    // One byte short is enough: an end between frames is a normal end, one inside a frame is an
    // error.
    send(frame.left(frame.size() - 1));
    pipe.write.reset();
    QByteArray payload;
    EXPECT_THROW(reader.next(payload, 2000), WireError);
}

TEST(PortWire, OutOfRangeLengthsAreErrors)
{
    // Length 0 and the largest four-byte length. No payload follows and the write end stays open,
    // so the error has to come from the header alone.
    for (const QByteArray& header : {QByteArray("\0\0\0\0", 4), QByteArray("\xff\xff\xff\xff", 4)}) {
        PipeEnds ends = make_pipe();
        FrameReader fresh(ends.read.get());
        ASSERT_TRUE(write_all(ends.write.get(), header));
        QByteArray payload;
        EXPECT_THROW(fresh.next(payload, 2000), WireError);
    }
}

TEST(PortWire, WritingToAClosedPipeFailsWithoutASignal)
{
    // By default SIGPIPE would end the whole test program at the write; with it ignored, the write
    // fails with an error that write_all reports as false.
    ignore_broken_pipe_signal();
    PipeEnds ends = make_pipe();
    ends.read.reset();
    EXPECT_FALSE(write_all(ends.write.get(), QByteArray("x")));
}

}  // namespace
}  // namespace nv
