// Screenshots of the reader with badges, the title bar and a framed window in
// both themes and both languages, for people to look at.
#include "frame_host.h"
#include "gallery.h"
#include "reader_rows.h"
#include "ui/appearance/fonts.h"
#include "ui/appearance/theme.h"
#include "ui/widgets/direction_reader.h"
#include "workspace/workspace.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace nv {
namespace {

// Fills the reader with received and sent rows as the presenter writes them.
void fill_reader(DirectionReader& reader, const QString& lang, const QString& theme)
{
    reader.setObjectName(QStringLiteral("reader"));
    reader.setReadOnly(true);
    reader.setFrameShape(QFrame::NoFrame);
    // Text without a font of its own in its character format is drawn in this one.
    reader.document()->setDefaultFont(mono_font(choose_font(), 11));
    reader.document()->setDocumentMargin(12);
    // defaultTextOption returns a copy, so the changed option has to be set again. WrapAnywhere
    // lets a line break inside a word, which long runs without spaces need.
    QTextOption option = reader.document()->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAnywhere);
    reader.document()->setDefaultTextOption(option);
    const bool en = lang == u"en";
    const QString rx = en ? QStringLiteral("from device") : QStringLiteral("设备发来");
    const QString tx = en ? QStringLiteral("sent") : QStringLiteral("用户发出");
    QTextCharFormat base;
    // Takes the colour from the active theme at this moment, so the theme must be applied before
    // the reader is filled; a later change would not recolour these rows.
    base.setForeground(tokens().fg);
    // Builds one coloured piece of a row as a text and format pair. Index 2 gets the green value
    // and any other index the red one; the rows below use 2 for "OK " and 1 for "ERR ".
    const auto coloured = [&](int index, const QString& text) {
        Span span{text, {}};
        span.style.fg = Rgb{205, 49, 49};
        if (index == 2)
            span.style.fg = Rgb{13, 188, 121};
        span.style.fg_index = index;
        return std::make_pair(text, span_format(span, base, theme));
    };
    test::RowWriter writer(reader, base);
    const QString time = QStringLiteral("14:03:07.250");
    writer.append({time,
                   QStringLiteral("COM3"),
                   tx,
                   QStringLiteral("tx"),
                   false,
                   {{QStringLiteral("AT+STATUS?"), base}}});
    writer.append({time,
                   QStringLiteral("COM3"),
                   rx,
                   QStringLiteral("rx"),
                   false,
                   {coloured(2, QStringLiteral("OK ")), {QStringLiteral("temp=23.5C hum=41%"), base}}});
    // The text is too long for one line at the reader's width, so the picture shows where the
    // continued lines start.
    writer.append({time,
                   QStringLiteral("COM3"),
                   rx,
                   QStringLiteral("rx"),
                   true,
                   {coloured(1, QStringLiteral("ERR ")),
                    {QStringLiteral("sensor 2 timeout after 500 ms, retrying with a longer "
                                    "deadline so that this line wraps under the text"),
                     base}}});
    // A row without time or port, to show how the badges and text line up when those parts are
    // empty.
    writer.append({{}, {}, rx, QStringLiteral("rx"), false, {{QStringLiteral("leading row"), base}}});
    writer.append(
        {time, QStringLiteral("COM4"), tx, QStringLiteral("tx"), false, {{QStringLiteral("reset"), base}}});
}

// Goes through the four looks in its own loops instead of as a parameterised suite, so one run
// writes sixteen pictures: four for each look. It does not use the gallery fixture and therefore
// sets the theme, and puts it back, by itself.
TEST(FrameGallery, ReaderTitleBarAndFramedWindow)
{
    for (const char* theme_name : test::GALLERY_THEMES)
        for (const char* lang_name : test::GALLERY_LANGS) {
            const QString theme = QString::fromUtf8(theme_name);
            const QString lang = QString::fromUtf8(lang_name);
            // Turns the saved path into a yes or no, since an empty path means the picture was not
            // written.
            const auto save = [&](QWidget& widget, const char* name) {
                return !test::save_gallery(widget, QString::fromUtf8(name), theme, lang).isEmpty();
            };
            // Must come before the readers are filled, because fill_reader reads the active
            // colours.
            test::apply_theme(theme);
            // Declared before the host, which keeps a plain pointer to it; locals are destroyed in
            // reverse order, so the workspace outlives the window.
            Workspace ws;
            ws.prefs.theme = theme;

            DirectionReader reader;
            fill_reader(reader, lang, theme);
            reader.resize(560, 220);
            reader.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&reader));
            EXPECT_TRUE(save(reader, "reader"));

            test::FrameHost host;
            // The host's constructor has already built the title bar by now; the bar reaches
            // language and workspace through the host's lang() and ws().
            host.language = lang;
            host.workspace = &ws;
            host.setWindowTitle(QStringLiteral("Norvane · 实例 2"));
            auto* inner = new DirectionReader(host.body);
            fill_reader(*inner, lang, theme);
            auto* column = new QVBoxLayout(host.body);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(inner);
            host.resize(720, 320);
            host.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
            host.bar->restyle();
            EXPECT_TRUE(save(*host.bar, "title-bar"));
            EXPECT_TRUE(save(host, "framed-window"));

            // This host gets no workspace, so its ws() returns null; the picture shows the bar
            // with the other icon and a longer title.
            test::FrameHost review(QStringLiteral("record"));
            review.language = lang;
            review.setWindowTitle(QStringLiteral("Norvane 捕获回看 — log.uartcap"));
            review.resize(720, 120);
            review.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&review));
            EXPECT_TRUE(save(*review.bar, "title-bar-record"));
        }
    // The loops end on the light theme, and both the style sheet and the active theme belong to
    // the process, so later tests get the dark default back.
    qApp->setStyleSheet({});
    set_active(u"dark");
}

}  // namespace
}  // namespace nv
