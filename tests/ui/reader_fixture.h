#pragma once
// A workspace with one window and two sessions, a shown reader and its
// presenter: the reader presenter and view tool tests share it.

#include "text_rules.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/reader/reader_presenter.h"
#include "ui/widgets/direction_reader.h"
#include "workspace/workspace.h"

#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>

namespace nv::test {

class ReaderFixture : public ::testing::Test {
protected:
    WallTime wall = wall_time_from_fields({2026, 3, 15, 8, 5, 9, 123456}, 8 * 3600);
    Workspace ws{[this] { return wall; }, [] { return 100.0; }};
    std::unique_ptr<DirectionReader> reader;
    std::unique_ptr<ReaderPresenter> presenter;
    QString dev;    // "dev" on COM1, marks "in" / "out"
    QString other;  // "aux" on COM2

    void SetUp() override
    {
        set_active(u"dark");
        ws.add_window();
        ws.prefs.time_format = QStringLiteral("%h:%M:%s");
        dev = add({{"name", "dev"}, {"port", "COM1"}, {"mark_rx", "in"}, {"mark_tx", "out"}});
        other = add({{"name", "aux"}, {"port", "COM2"}, {"mark_rx", "rx"}, {"mark_tx", "tx"}});
        ws.mark_connected(dev);
        ws.mark_connected(other);
        reader = std::make_unique<DirectionReader>();
        reader->setObjectName(QStringLiteral("reader"));
        reader->setReadOnly(true);
        reader->document()->setDefaultFont(mono_font(choose_font(), ws.prefs.reader_font_size));
        reader->resize(640, 240);
        reader->show();
        presenter = std::make_unique<ReaderPresenter>(*reader, ws);
    }
    void TearDown() override
    {
        presenter.reset();
        reader.reset();
    }

    QString add(const Json& overrides)
    {
        Json fields = {{"window_id", utf8(view().id)}};
        for (const auto& [key, value] : overrides.items())
            fields[key] = value;
        const OpResult added = ws.add_session(fields);
        EXPECT_TRUE(added.ok) << added.code.toStdString() << " " << added.extra.toStdString();
        return added.extra;
    }

    ViewWindow& view() { return ws.windows.front(); }
    void sync() { presenter->sync(&view(), choose_font(), QStringLiteral("en")); }
    QString text() const { return reader->document()->toPlainText(); }
    QTextBlock block(int number) const { return reader->document()->findBlockByNumber(number); }
    int blocks() const { return reader->document()->blockCount(); }
    // Received bytes at a monotonic ms: bytes more than the idle time apart
    // start a new receive frame.
    void receive(const QString& sid, const QByteArray& bytes, double at_ms = 0)
    {
        ws.ingest(sid, bytes, at_ms);
    }
};

}  // namespace nv::test
