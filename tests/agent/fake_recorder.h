#pragma once
// An agent side that keeps, in order, every recording call the session
// engine makes, so a test can see what agents would be told.

#include "agent/agent_host.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

namespace nv {

// One recording call.
struct RecordedCall {
    QString what{};  // "rx", "tx", "series" or the diagnostic kind
    QString sid{};
    QByteArray data{};
    QString status{};  // a write's status; a series event's kind
    std::int64_t request_id = 0;
    std::optional<QString> code{};
    std::optional<QString> reason{};
    Json details = Json::object();
};

class FakeRecorder : public AgentSide {
public:
    void record_rx(const QString& sid, const QByteArray& data, const std::optional<WallTime>&) override
    {
        calls.push_back({.what = QStringLiteral("rx"), .sid = sid, .data = data});
        std::this_thread::sleep_for(rx_delay);
    }
    void record_tx(const QString& sid, const QByteArray& data, const SerialEvent& event) override
    {
        calls.push_back({.what = QStringLiteral("tx"),
                         .sid = sid,
                         .data = data,
                         .status = event.status,
                         .request_id = event.request ? event.request->id : 0});
    }
    Json record_diagnostic(const std::optional<QString>& sid, const QString& kind,
                           const DiagnosticNote& note) override
    {
        calls.push_back({.what = kind,
                         .sid = sid.value_or(QString()),
                         .code = note.code,
                         .reason = note.reason,
                         .details = note.details});
        return Json::object();
    }
    void record_series_event(const QString& sid, const SerialEvent& event) override
    {
        calls.push_back({.what = QStringLiteral("series"), .sid = sid, .status = event.kind});
    }
    std::optional<QString> fixed_series_on(QStringView) const override { return std::nullopt; }
    void cancel_series(const QString&) override {}
    void forget_agent_owned(QStringView sid) override { forgotten << sid.toString(); }
    void set_host(AgentHost& host) override { hosts.push_back(&host); }
    bool has_background_work() const override { return false; }

    std::vector<RecordedCall> of(const QString& what) const
    {
        std::vector<RecordedCall> found;
        std::copy_if(calls.begin(), calls.end(), std::back_inserter(found),
                     [&](const RecordedCall& call) { return call.what == what; });
        return found;
    }
    // The first diagnostic of `kind`, or null.
    const RecordedCall* find(const QString& kind) const
    {
        const auto found = std::find_if(calls.begin(), calls.end(),
                                        [&](const RecordedCall& call) { return call.what == kind; });
        return found == calls.end() ? nullptr : &*found;
    }
    // The kinds of the diagnostics, in order.
    QStringList diagnostics() const
    {
        QStringList kinds;
        for (const RecordedCall& call : calls)
            if (call.what != u"rx" && call.what != u"tx" && call.what != u"series")
                kinds << call.what;
        return kinds;
    }
    // Every received byte, in order.
    QByteArray received() const
    {
        QByteArray all;
        for (const RecordedCall& call : of(QStringLiteral("rx")))
            all += call.data;
        return all;
    }

    std::vector<RecordedCall> calls;
    QStringList forgotten;
    std::vector<AgentHost*> hosts;          // every host it was switched to
    std::chrono::milliseconds rx_delay{0};  // how long each "rx" call takes
};

}  // namespace nv
