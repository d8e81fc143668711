/*
 * Wraps one SQLite connection, its prepared statements and copied column values in move-only
 * owners, and turns failing result codes into exceptions. A statement is prepared from an open
 * connection, its parameters are bound, step() is repeated while rows come, and reset() precedes
 * the next run. The connection and its statements share one heap-held Hooks object: the busy
 * handler reads the wait limit and interrupter from it while SQLite runs, and throw_failure reads
 * the same interrupter afterwards to choose which exception leaves.
 */
#include "capture/sqlite_db.h"

#include <sqlite3.h>

#include <thread>
#include <utility>

namespace nv::sql {

// Call this before anything else uses the connection, because the next SQLite call may replace the
// message and extended code. Without a connection the text comes from the code alone.
CaptureError error_of(sqlite3* db, int code)
{
    const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    const int extended = db ? sqlite3_extended_errcode(db) : code;
    return CaptureError(CaptureErrorKind::sqlite, QString::fromUtf8(text), extended);
}

// ---- Value -------------------------------------------------------------------

Value::Value(const sqlite3_value* value) : _value(sqlite3_value_dup(value)) {}

Value::~Value() { sqlite3_value_free(_value); }

// The source is left null, and freeing null does nothing, so each copy is freed once.
Value::Value(Value&& other) noexcept : _value(std::exchange(other._value, nullptr)) {}

Value& Value::operator=(Value&& other) noexcept
{
    if (this != &other) {
        sqlite3_value_free(_value);
        _value = std::exchange(other._value, nullptr);
    }
    return *this;
}

// ---- Statement ---------------------------------------------------------------

void throw_failure(const Hooks* hooks, int code, CaptureError error)
{
    // A busy wait ends early too once the statement is to stop.
    const int primary = code & 0xFF;
    // Only the low byte holds the primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF gives
    // 5, SQLITE_BUSY.
    const bool stopped = primary == SQLITE_INTERRUPT
                         || (primary == SQLITE_BUSY && hooks && hooks->interrupter
                             && hooks->interrupter->stop());
    if (stopped && hooks && hooks->interrupter)
        hooks->interrupter->raise();
    // Also reached after a stop when raise() returns instead of throwing.
    throw error;
}

Statement::Statement(sqlite3* db, std::string_view sql, const Hooks* hooks) : _db(db), _hooks(hooks)
{
    // The length is passed because a string_view need not end in a zero byte. Only the first
    // statement in the text is compiled; with no tail pointer, the rest is ignored.
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &_stmt, nullptr);
    if (rc != SQLITE_OK)
        throw_failure(hooks, rc, error_of(db, rc));
}

Statement::~Statement() { sqlite3_finalize(_stmt); }

Statement::Statement(Statement&& other) noexcept
    : _db(std::exchange(other._db, nullptr)),
      _stmt(std::exchange(other._stmt, nullptr)),
      _hooks(std::exchange(other._hooks, nullptr))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(_stmt);
        _db = std::exchange(other._db, nullptr);
        _stmt = std::exchange(other._stmt, nullptr);
        _hooks = std::exchange(other._hooks, nullptr);
    }
    return *this;
}

void Statement::bind(int index, std::int64_t value) { sqlite3_bind_int64(_stmt, index, value); }

void Statement::bind(int index, double value) { sqlite3_bind_double(_stmt, index, value); }

void Statement::bind_text(int index, std::string_view text)
{
    sqlite3_bind_text64(_stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void Statement::bind_blob(int index, QByteArrayView bytes)
{
    // An empty view may have no data pointer, which SQLite would store as NULL.
    static const char none = 0;
    const void* data = bytes.isEmpty() ? &none : bytes.data();
    sqlite3_bind_blob64(_stmt, index, data, static_cast<sqlite3_uint64>(bytes.size()), SQLITE_STATIC);
}

void Statement::bind_null(int index) { sqlite3_bind_null(_stmt, index); }

void Statement::bind(int index, const Value& value)
{
    if (value.handle())
        sqlite3_bind_value(_stmt, index, value.handle());
    else
        sqlite3_bind_null(_stmt, index);
}

bool Statement::step()
{
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The error is captured before the reset, which may itself change what the connection reports.
    CaptureError error = error_of(_db, rc);
    sqlite3_reset(_stmt);
    throw_failure(_hooks, rc, std::move(error));
}

void Statement::reset() { sqlite3_reset(_stmt); }

int Statement::column_type(int column) const { return sqlite3_column_type(_stmt, column); }

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(_stmt, column); }

double Statement::real(int column) const { return sqlite3_column_double(_stmt, column); }

std::string_view Statement::text(int column) const
{
    // The text is fetched before its size, since fetching may convert the value to UTF-8 and
    // change the byte count. The view points into SQLite's memory and ends with the next step or
    // reset.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
    const int size = sqlite3_column_bytes(_stmt, column);
    return data ? std::string_view(data, static_cast<size_t>(size)) : std::string_view();
}

QString Statement::qtext(int column) const
{
    const std::string_view value = text(column);
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QByteArrayView Statement::blob(int column) const
{
    // SQLite returns a null pointer for a zero-length blob too, so NULL and empty both give an
    // empty view; is_null() tells them apart.
    const auto* data = static_cast<const char*>(sqlite3_column_blob(_stmt, column));
    const int size = sqlite3_column_bytes(_stmt, column);
    return data ? QByteArrayView(data, size) : QByteArrayView();
}

bool Statement::is_null(int column) const { return column_type(column) == SQLITE_NULL; }

Value Statement::value(int column) const { return Value(sqlite3_column_value(_stmt, column)); }

// ---- Database ----------------------------------------------------------------

Database::Database(const std::string& filename, int flags) : _hooks(std::make_unique<Hooks>())
{
    const int rc = sqlite3_open_v2(filename.c_str(), &_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still leaves a handle that holds the message and must be closed.
        // The destructor does not run when a constructor throws, so it is closed here, after the
        // error is read.
        CaptureError error = error_of(_db, rc);
        close();
        throw error;
    }
    sqlite3_extended_result_codes(_db, 1);
}

Database::~Database() { close(); }

// The Hooks object keeps its address when its owner moves, so the pointers held by statements and
// by the busy handler stay valid.
Database::Database(Database&& other) noexcept
    : _db(std::exchange(other._db, nullptr)), _hooks(std::move(other._hooks))
{
}

Database& Database::operator=(Database&& other) noexcept
{
    if (this != &other) {
        // Closing comes first because the old connection may still point at the old hooks, which
        // the assignment below destroys.
        close();
        _db = std::exchange(other._db, nullptr);
        _hooks = std::move(other._hooks);
    }
    return *this;
}

void Database::close()
{
    // Statements are owned by their users and finalized first; v2 copes
    // with any that are still alive by closing once they are gone.
    sqlite3_close_v2(_db);
    _db = nullptr;
}

void Database::exec(const char* sql)
{
    // Execution ends at the first failing statement; the effects of earlier ones are not undone
    // here.
    const int rc = sqlite3_exec(_db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw_failure(_hooks.get(), rc, error_of(_db, rc));
}

std::int64_t Database::query_int(std::string_view sql, std::int64_t fallback) const
{
    Statement statement = prepare(sql);
    return statement.step() ? statement.int64(0) : fallback;
}

void Database::set_busy_timeout(int milliseconds)
{
    _hooks->busy_timeout = std::chrono::milliseconds(milliseconds);
    sqlite3_busy_handler(_db, &Database::_busy, _hooks.get());
}

int Database::_busy(void* hooks, int count)
{
    auto* busy = static_cast<Hooks*>(hooks);
    const auto now = std::chrono::steady_clock::now();
    // SQLite counts from 0 for each new wait, so this restarts the clock. With a timeout of 0 the
    // first call already meets the limit and gives up without sleeping.
    if (count == 0)
        busy->busy_since = now;
    if (now - busy->busy_since >= busy->busy_timeout)
        return 0;
    // A stopped statement must not sit out the rest of a busy wait either.
    if (busy->interrupter && busy->interrupter->stop())
        return 0;
    // SQLite's own wait sleeps up to 100 ms between tries, long enough to
    // miss every gap a busy writer leaves.
    std::this_thread::sleep_for(std::chrono::microseconds(count < 20 ? 20 : 100));
    // Nonzero makes SQLite try the lock again; the zeros above make the statement fail as busy.
    return 1;
}

bool Database::autocommit() const { return sqlite3_get_autocommit(_db) != 0; }

void Database::set_interrupter(const Interrupter* interrupter)
{
    // Stored in the hooks as well, since the progress handler does not run during a busy wait and
    // throw_failure needs it to call raise().
    _hooks->interrupter = interrupter;
    if (!interrupter) {
        sqlite3_progress_handler(_db, 0, nullptr, nullptr);
        return;
    }
    // A nonzero answer makes the running statement fail with SQLITE_INTERRUPT. The exception is
    // raised later, in throw_failure, so none has to pass through SQLite's C frames.
    sqlite3_progress_handler(
        _db, Interrupter::PROGRESS_STEPS,
        [](void* hooks) -> int { return static_cast<const Interrupter*>(hooks)->stop() ? 1 : 0; },
        const_cast<Interrupter*>(interrupter));
}

}  // namespace nv::sql
