#pragma once
// Pixel metrics shared by every form page (the session page and the settings
// page), the style sheet of their drop-down menus and the per-character
// wrapping of their note texts. GUI thread only.

#include <QFont>
#include <QString>
#include <QStringList>

namespace nv::form_style {

inline constexpr int PAGE_WIDTH = 560;    // width of a form page
inline constexpr int BAR_HEIGHT = 48;     // header and footer bars
inline constexpr int GROUP_HEIGHT = 32;   // group heading without a note
inline constexpr int GROUP_GAP = 16;      // gap between two groups
inline constexpr int ROW_PLAIN = 44;      // row without note lines
inline constexpr int PAD_X = 12;          // inner margin of rows and bars
inline constexpr int NAME_GAP = 16;       // between a row's name and its control
inline constexpr int ROW_TOP = 12;        // top of a row's name line
inline constexpr int NAME_H = 20;         // height of a row's name line
inline constexpr int NOTE_GAP = 4;        // above the first note line
inline constexpr int NOTE_H = 16;         // one note line
inline constexpr int ROW_BOTTOM = 12;     // under the last note line
inline constexpr int CONTROL_H = 32;      // height of a control
inline constexpr int CONTROL_Y = 6;       // top of a control inside its row
inline constexpr int CHOICE_CHROME = 44;  // drop-down: 10 px before the text, 34 after
inline constexpr int FIELD_CHROME = 20;   // settings field around its text

// Pixel sizes of the interface font on form pages.
inline constexpr int CONTROL_PX = 14;  // controls, menu rows, unit texts
inline constexpr int NOTE_PX = 12;     // note lines and group headings
inline constexpr int NAME_PX = 14;     // row names, demi-bold
inline constexpr int TITLE_PX = 15;    // page titles, demi-bold

// The style sheet of a form page's drop-down menus in the active theme.
QString menu_qss();

// The lines of text, each no wider than width (at least 8) in font. Lines
// break between any two characters; CR LF and LF end paragraphs, which lose
// surrounding white space, and empty paragraphs give no line.
QStringList wrap_lines(const QString& text, int width, const QFont& font);

}  // namespace nv::form_style
