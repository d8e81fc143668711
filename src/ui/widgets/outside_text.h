#pragma once
// Text from outside the program (session, window and macro names, port
// descriptions, system errors, file names) shown as plain text wherever Qt
// would read markup or mnemonics into it.

#include <QString>

namespace nv {

// A tooltip that shows the text literally: text that Qt would take for rich
// text is escaped inside a rich-text wrapper that keeps its line breaks.
QString plain_tooltip(const QString& text);

// A menu or action text that shows every "&" instead of taking it as a
// mnemonic.
QString menu_text(const QString& text);

}  // namespace nv
