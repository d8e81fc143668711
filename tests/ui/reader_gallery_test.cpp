// Shots of the reader as the presenter fills it: two sessions, coloured
// received text, a frame over several rows, a sent row that did not
// complete, a leading mark, and the same window in hex view.
#include "gallery.h"

#include "text_rules.h"
#include "ui/appearance/fonts.h"
#include "ui/reader/reader_presenter.h"
#include "ui/widgets/direction_reader.h"
#include "workspace/workspace.h"

#include <QTextDocument>

namespace nv::test {
namespace {

// Fills a workspace with fixed traffic from three sessions, lets a presenter write it into a
// reader, and saves one picture as text rows and one as hex. The workspace is filled before the
// first sync, so a single pass writes the rows. The second picture reuses the same reader and
// presenter; between the two only the window's hex flag changes.
class ReaderGallery : public GalleryTest {};

TEST_P(ReaderGallery, Rows)
{
    // Both clocks return constants, so the times in the pictures do not differ from run to run.
    const WallTime wall = wall_time_from_fields({2026, 3, 15, 14, 3, 7, 250000}, 8 * 3600);
    Workspace ws([wall] { return wall; }, [] { return 100.0; });
    ws.add_window();
    ws.prefs.theme = theme;
    ws.prefs.language = lang;
    const QString window_id = ws.windows.front().id;
    const auto add = [&](const Json& fields) {
        // Copied because the caller's fields are const and the window id still has to be added.
        Json given = fields;
        given["window_id"] = utf8(window_id);
        const QString sid = ws.add_session(given).extra;
        ws.mark_connected(sid);
        return sid;
    };
    const QString board = add({{"name", "board"}, {"port", "COM3"}, {"frame_blank", true}});
    // The length of 7 is given explicitly, so the palette entry needs no terminating null.
    const QString gps = add(
        {{"name", "gps"}, {"port", "COM7"}, {"color", std::string(PALETTE[3].data(), 7)}});
    const QString bare = add({{"name", "bare"}, {"port", "COM9"}, {"name_display", "hide"}});

    ws.ingest(board,
              "\x1b[32mboot ok\x1b[0m version 1.4.2\r\n\x1b[31merror\x1b[0m: sensor 2 missing\r\n"
              "retrying in 500 ms\r\n",
              0);
    ws.note_tx(board, "status\r\n", 2);
    ws.note_tx(board, "reset\r\n", 2, std::nullopt, std::nullopt, std::nullopt,
               TxWrite{QStringLiteral("partial")});
    ws.ingest(gps, "$GPGGA,140307.25,3959.1234,N,11623.4567,E,1,08,0.9,43.2,M,,M,,*47\r\n", 100);
    ws.ingest(bare, "a line whose mark starts the row\r\n", 200);

    DirectionReader reader;
    reader.setObjectName(QStringLiteral("reader"));
    reader.setReadOnly(true);
    reader.setFrameShape(QFrame::NoFrame);
    reader.document()->setDefaultFont(mono_font(choose_font(), ws.prefs.reader_font_size));
    reader.resize(640, 260);
    reader.show();
    ReaderPresenter presenter(reader, ws);
    presenter.sync(&ws.windows.front(), choose_font(), lang);
    save(reader, "reader-rows");

    // The records stay as they are; the next sync has to show them again as bytes.
    ws.windows.front().hex_view = true;
    presenter.sync(&ws.windows.front(), choose_font(), lang);
    save(reader, "reader-hex");
}

NV_GALLERY_LOOKS(Shots, ReaderGallery);

}  // namespace
}  // namespace nv::test
