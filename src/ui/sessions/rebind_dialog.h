#pragma once
// The question asked before a display window that still shows sessions is
// closed: for each of those sessions, the window it moves to. OK stays
// disabled until every session has one. GUI thread only.

#include "ui/sessions/session_form.h"
#include "ui/widgets/dialogs.h"

#include <QHash>
#include <QList>
#include <QString>

class QScrollArea;

namespace nv {

class SessionChoice;

class RebindDialog : public AppDialog {
    Q_OBJECT

public:
    static constexpr int WIDTH = 400;

    // `sessions` are (session id, name) pairs, `targets` the other windows;
    // `available` the height the window and its screen leave.
    RebindDialog(const QString& lang, const QList<WindowEntry>& sessions, const QList<WindowEntry>& targets,
                 int available, QWidget* parent);

    // Session id -> chosen window id; complete once OK is enabled.
    QHash<QString, QString> rebind() const;
    // OK is enabled exactly while every session has a window chosen.
    void _sync_rebind_ok();
    // The scroll area's height for a content height and the available height.
    static int scroll_height(int content, int available);

    QScrollArea* scroll() const { return _scroll; }
    const QList<SessionChoice*>& choices() const { return _choices; }

private:
    QScrollArea* _scroll;
    QList<QString> _sids;
    QList<SessionChoice*> _choices;
};

}  // namespace nv
