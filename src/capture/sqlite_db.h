#pragma once
// A thin owning layer over the SQLite C API: one connection, its prepared
// statements, and SQLite failures as CaptureError with SQLite's own text.

#include "capture/capture_error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace nv::sql {

// The error SQLite reports for `db`, as an exception.
CaptureError error_of(sqlite3* db, int code);

// Ends a connection's statements early. SQLite asks `stop` every
// PROGRESS_STEPS virtual-machine steps, on the thread that runs the
// statement; a statement so stopped fails with what `raise` throws, or with
// SQLite's interrupt error when `raise` returns.
class Interrupter {
public:
    static constexpr int PROGRESS_STEPS = 1000;
    virtual ~Interrupter() = default;
    virtual bool stop() const = 0;
    virtual void raise() const {}
};

// What a connection's statements consult while they run.
struct Hooks {
    std::chrono::milliseconds busy_timeout{0};
    std::chrono::steady_clock::time_point busy_since;
    const Interrupter* interrupter = nullptr;
};

// A copy of one column value, kept after its statement moved on.
class Value {
public:
    Value() = default;
    explicit Value(const sqlite3_value* value);
    ~Value();
    Value(Value&& other) noexcept;
    Value& operator=(Value&& other) noexcept;
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    const sqlite3_value* handle() const { return _value; }

private:
    sqlite3_value* _value = nullptr;
};

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, std::string_view sql, const Hooks* hooks = nullptr);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Values are bound without a copy: they must live until reset().
    void bind(int index, std::int64_t value);
    void bind(int index, double value);
    void bind_text(int index, std::string_view text);
    void bind_blob(int index, QByteArrayView bytes);
    void bind_null(int index);
    void bind(int index, const Value& value);

    // True while a row is ready. A failure resets the statement and throws.
    bool step();
    // Ends the current run, releasing its read lock. Bindings stay: bind
    // every parameter again before the next step.
    void reset();

    int column_type(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;
    std::string_view text(int column) const;
    QString qtext(int column) const;
    QByteArrayView blob(int column) const;
    bool is_null(int column) const;
    Value value(int column) const;

private:
    sqlite3* _db = nullptr;
    sqlite3_stmt* _stmt = nullptr;
    const Hooks* _hooks = nullptr;
};

class Database {
public:
    Database() = default;
    // sqlite3_open_v2 with `flags`; a failure throws SQLite's error.
    Database(const std::string& filename, int flags);
    ~Database();
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool is_open() const { return _db != nullptr; }
    sqlite3* handle() const { return _db; }
    void close();

    // Runs one or more statements that return no rows.
    void exec(const char* sql);
    Statement prepare(std::string_view sql) const { return Statement(_db, sql, _hooks.get()); }
    // The first column of the first row of a query, or `fallback` without rows.
    std::int64_t query_int(std::string_view sql, std::int64_t fallback = 0) const;
    // How long a statement waits for a lock that another connection holds.
    // The wait polls often: a capture writer leaves readers only short gaps
    // between its commits, and a reader holds its lock only for a chunk.
    void set_busy_timeout(int milliseconds);
    // True outside an explicit transaction.
    bool autocommit() const;
    // Installs `interrupter` (null removes it); it must outlive the connection.
    void set_interrupter(const Interrupter* interrupter);

private:
    static int _busy(void* hooks, int count);

    sqlite3* _db = nullptr;
    std::unique_ptr<Hooks> _hooks;
};

// Throws the failure of a statement that ended with `code`: the
// interrupter's own when it stopped the statement, else `error`.
[[noreturn]] void throw_failure(const Hooks* hooks, int code, CaptureError error);

}  // namespace nv::sql
