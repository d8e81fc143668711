#pragma once
// What a display window shows of one record: its body in the window's view,
// under the display settings of the record's session.

#include "stream/render.h"

#include <QString>

#include <vector>

namespace nv {

struct Record;
struct Session;
struct ViewWindow;

struct PresentedRecord {
    QString plain;
    std::vector<Span> spans;
    bool hidden = false;
};

// A record as its display window shows it. `session` is null once the
// record's session is deleted; the record's kept display flags count then.
PresentedRecord present_record(const Record& record, const Session* session,
                               const ViewWindow& window);

}  // namespace nv
