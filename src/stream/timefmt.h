#pragma once
// Time patterns: "%Y %y %m %d %h %M %s %t %N %%" stand for parts of a local
// date and time (note "%h" hour, "%M" minute, "%s" second); every other
// character stands for itself.

#include "clock.h"

#include <QString>
#include <QStringView>

namespace nv {

// The local time of `when` written through `pattern`. Never fails.
QString format_time(const WallTime& when, QStringView pattern);

// A pattern of the old letter notation ("yyyy-MM-dd HH:mm:ss.zzz", tokens
// bare or in braces) in the codes above; a literal "%" is kept literal.
QString migrate_legacy_pattern(QStringView pattern);

// One file name from a pattern: expanded, stripped, with the characters that
// cannot stand in a file name (or would name a folder) replaced by "_";
// "log.txt" when nothing is left.
QString render_filename(QStringView pattern, const WallTime& when);

}  // namespace nv
