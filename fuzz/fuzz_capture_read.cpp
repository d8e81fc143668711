// Opens damaged capture files and runs every read on them. Any outcome but
// a result or a CaptureError (or Cancelled) is a fault: a crash, a hang or
// another exception.
//
// The input is either a whole file (first byte even) or a list of patches
// (offset high, offset low, byte) applied to a small valid capture, so that
// most inputs get past SQLite's own checks and into the reader.

#include "capture/capture_file.h"
#include "capture/capture_read.h"
#include "capture/sqlite_db.h"
#include "text_rules.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

using namespace nv;

// The function-local static is created on first use and lasts until the process exits, when
// QTemporaryDir deletes the folder. The template, the input and the exports share it, so their
// file names must differ.
QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

// A capture with two sources, both directions, split characters and
// escapes, a character-set change and one event too large to come inline.
QByteArray make_template()
{
    // The inner block ends the life of db before the file is read back as bytes.
    const QString path = folder().filePath(QStringLiteral("template.uartcap"));
    {
        sql::Database db(path.toStdString(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec("PRAGMA application_id = 1430344276; PRAGMA user_version = 1;");
        db.exec(CAPTURE_SCHEMA);
        db.exec("INSERT INTO meta VALUES ('state', 'completed'), ('format', 'uartcap');"
                "INSERT INTO sources VALUES ('s1', '{\"name\": \"A\", \"codec\": \"utf-8\"}'),"
                " ('s2', '{\"name\": \"B\", \"codec\": \"utf-16\"}');");
        // The s1 rx events join to 41 E4 B8 AD 1B 5B 33 31 6D 4F 4B 0D 0A: "A中", a red colour
        // escape, "OK" and CRLF. The first cut falls inside the three bytes of 中, the second
        // inside the escape. For s2, 41 and 00 42 00 give "AB" in little-endian UTF-16, cut in the
        // middle of a unit. The tx bytes D6 D0 are 中 in GBK, valid only after the configuration
        // event. The last s2 event has a later wall time but an earlier mono, 0.5 after 1.25.
        db.exec(
            "INSERT INTO events (sid, kind, wall, mono, sequence, data, info) VALUES"
            " ('s1', 'source_start', '2026-03-15T08:05:09.000001+08:00', 1.0, 0, X'', '{}'),"
            " ('s1', 'rx', '2026-03-15T08:05:09.100000+08:00', 1.1, 1, X'41E4B8', '{\"status\": \"complete\"}'),"
            " ('s2', 'rx', '2026-03-15T08:05:09.150000+08:00', 1.15, 1, X'41', '{\"status\": \"complete\"}'),"
            " ('s1', 'rx', '2026-03-15T08:05:09.200000+08:00', 1.2, 2, X'AD1B5B33', '{\"status\": \"complete\"}'),"
            " ('s2', 'rx', '2026-03-15T08:05:09.250000+08:00', 1.25, 2, X'004200', '{}'),"
            " ('s1', 'rx', '2026-03-15T08:05:09.300000+08:00', 1.3, 3, X'316D4F4B0D0A', '{}'),"
            " ('s1', 'configuration', '2026-03-15T08:05:09.400000+08:00', 1.4, 0, X'', '{\"codec\": \"gbk\"}'),"
            " ('s1', 'tx', '2026-03-15T08:05:09.500000+08:00', 1.5, 4, X'D6D0', '{\"status\": \"partial\"}'),"
            " ('s2', 'tx', '2026-03-15T08:05:09.600000+08:00', 0.5, 3, zeroblob(5000), '{}'),"
            " ('s1', 'source_end', '2026-03-15T08:05:09.700000+08:00', 1.7, 0, X'', '{}');");
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Swallows just the two permitted outcomes; another exception leaves the fuzz target and is
// reported as a crash. Each read gets its own call, so a refusal by one does not skip the rest.
template <typename Operation>
void attempt(Operation&& operation)
{
    try {
        operation();
    } catch (const CaptureError&) {
    } catch (const Cancelled&) {
    }
}

void read_everything(const QString& path)
{
    // Declared outside the lambda so that it outlives it. It stays null if the constructor throws,
    // and then there is nothing to read.
    std::unique_ptr<CaptureReader> reader;
    attempt([&] { reader = std::make_unique<CaptureReader>(path); });
    if (!reader)
        return;
    // No restriction, the source with split characters and escapes, and the source and direction
    // of the 5000-byte event.
    const ReadFilter filters[] = {
        {}, {QStringLiteral("s1"), QStringLiteral("rx")}, {QStringLiteral("s2"), QStringLiteral("tx")}};
    attempt([&] { reader->summary(); });
    for (const ReadFilter& filter : filters) {
        attempt([&] {
            // Rows are pulled until next() returns false, so that damage far into the file is
            // reached too.
            DecodedStream rows = reader->decoded(filter);
            while (rows.next()) {
            }
        });
        attempt([&] { reader->page(0, filter); });
        attempt([&] { reader->page(3, filter, QStringLiteral("utf-16")); });
        SearchOptions text;
        text.filter = filter;
        attempt([&] { reader->search(QStringLiteral("OK"), text); });
        text.invisible = true;
        // The query is a backslash followed by the letter r, not a carriage return.
        attempt([&] { reader->search(QStringLiteral("\\r"), text); });
        SearchOptions hex;
        hex.hex_query = true;
        hex.filter = filter;
        // In the template B8 ends one rx event of s1 and AD starts that source's next one, so a
        // match has to span two events.
        attempt([&] { reader->search(QStringLiteral("B8 AD"), hex); });
        attempt([&] {
            // Both calls share one attempt because the second needs the cursor returned by the
            // first; a failed first call leaves nothing to continue from.
            const Json first = reader->events_after(nullptr, 3, filter);
            reader->events_after(first["next_cursor"], 100, filter);
        });
        // This is the wall time of the s1 rx event that starts with AD, written with one
        // fractional digit instead of six.
        attempt([&] { reader->seek_time(QStringLiteral("2026-03-15T08:05:09.2+08:00"), filter); });
        attempt([&] { reader->locate(Json(4), false, filter); });
        // The same instant as 08:05:09.3+08:00, the third s1 rx event, given in UTC so that zones
        // must be compared and not just text.
        attempt([&] { reader->locate(Json("2026-03-15T00:05:09.3Z"), true, filter); });
    }
    attempt([&] { reader->event_data(2); });
    attempt([&] { reader->count_events({QStringLiteral("rx"), QStringLiteral("tx")}); });
    attempt([&] { reader->export_text(folder().filePath(QStringLiteral("out.txt"))); });
    attempt([&] {
        reader->export_raw(folder().filePath(QStringLiteral("out.bin")), QStringLiteral("s1"),
                           QStringLiteral("rx"));
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built once per process; later inputs patch copies of it.
    static const QByteArray base = make_template();
    if (size == 0)
        return 0;
    QByteArray file;
    if (data[0] % 2 == 0) {
        file = QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    } else {
        // The copy shares its data until the first write detaches it, so base stays intact for
        // later inputs.
        file = base;
        // Patches are three bytes each, and an incomplete one at the end is ignored. For example
        // 01 02 FF writes FF at offset 258, or at 258 modulo the size in a shorter file.
        for (size_t i = 1; i + 3 <= size; i += 3) {
            const qsizetype at = (data[i] << 8 | data[i + 1]) % file.size();
            file[at] = static_cast<char>(data[i + 2]);
        }
    }
    const QString path = folder().filePath(QStringLiteral("input.uartcap"));
    // SQLite could take a journal left by an earlier input as belonging to the new file and roll
    // it back into it, so the result would depend on the order of inputs.
    QFile::remove(path + QStringLiteral("-journal"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    out.write(file);
    // Closing flushes QFile's buffer, so the reader opens the complete file.
    out.close();
    read_everything(path);
    return 0;
}
