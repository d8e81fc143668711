/*
 * Builds the real SendDock on the widgets of build_send_body and gives it a host that lives
 * entirely in memory. The dock calls the host through SendHost; the host answers from its
 * workspace, counts or records the request, and calls back into the dock for layout and status.
 * Both sides work on the same SendParts, so a test can click a widget and then read the result
 * from the host's fields. Sessions are added first and then selected, because selecting is what
 * loads one into the dock.
 */
#pragma once
// A send dock over a fake window: the host keeps a workspace, builds the
// bytes of a send or a repeat as the session engine does and records what it
// was asked, so tests see the bytes a send or a repeat would write.

#include "codec_error.h"
#include "i18n.h"
#include "stream/codec.h"
#include "ui/send/send_dock.h"
#include "ui/send/send_stack.h"
#include "ui/widgets/buttons.h"
#include "workspace/workspace.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <vector>

namespace nv::test {

// One accepted write, with the history flag exactly as the caller passed it.
struct SentBytes {
    QString sid;
    QByteArray bytes;
    bool history = false;
};

class FakeSendHost : public SendHost {
public:
    Workspace ws;
    QString language = QStringLiteral("en");
    SendParts parts;
    // Null until SendRig has constructed the dock, so callbacks that use it check first.
    SendDock* dock = nullptr;

    std::vector<SentBytes> sent;
    QString worker_refusal;                 // when set, the worker refuses writes with it
    std::optional<QByteArray> repeating;    // what the worker repeats, if anything
    std::optional<std::int64_t> repeat_ms;  // at which interval
    std::optional<SeriesProgress> series;
    QStringList banners;
    QStringList toasts;
    int saves = 0;
    int menus_closed = 0;
    int fits = 0;
    std::optional<bool> editor_escape;
    std::optional<QString> editor_append;

    Workspace& send_workspace() override { return ws; }
    QString lang() const override { return language; }

    // Runs the checks in order: the workspace's permission, the build, the worker's refusal. The
    // first one that fails supplies the message, and nothing is added to sent. The last parameter
    // is ignored.
    SendOutcome queue_send(const QString& sid, const QString& text, const QString& mode, bool history,
                           bool require_selected, bool) override
    {
        SendOutcome outcome;
        // Has to come before the lookup below, which dereferences the session without a null
        // check.
        if (const OpResult allowed = ws.can_send(sid, require_selected); !allowed.ok) {
            outcome.message = explain(language, allowed);
            return outcome;
        }
        const Session& session = *ws.session(sid);
        try {
            outcome.bytes = build_tx(text, options(session, mode));
            // An empty result is thrown as a CodecError too, so it leaves through the same catch
            // and gets its message from explain.
            if (outcome.bytes.isEmpty())
                throw CodecError(QStringLiteral("empty"));
        } catch (const CodecError& error) {
            outcome.message = explain(language, error, QString(HEX_EXAMPLE));
            return outcome;
        }
        // A refusal comes after the build, so the outcome still carries the bytes although they
        // were not accepted.
        if (!worker_refusal.isEmpty()) {
            outcome.message = worker_refusal;
            return outcome;
        }
        outcome.accepted = true;
        sent.push_back({sid, outcome.bytes, history});
        return outcome;
    }

    // The engine's rule: a failing build stops and clears the repeat.
    void _sync_repeat(const QString& sid) override
    {
        Session* session = ws.session(sid);
        if (!session)
            return;
        // This stop leaves the session's repeat flag set, unlike a failed build, so a later sync
        // can start the repeat again once sending is possible.
        if (!session->repeat || !session->send_enabled || !session->live()) {
            repeating.reset();
            return;
        }
        // If build_tx throws, neither assignment happens and the catch clears both the bytes and
        // the session's flag. Unlike queue_send, an empty draft is not turned into an error here.
        try {
            repeating = build_tx(session->draft, options(*session, session->input_mode));
            repeat_ms = session->repeat_ms;
        } catch (const CodecError&) {
            _stop_repeat(sid, true);
        }
    }
    // There is one repeating slot for the whole host, so it is emptied whichever sid is given. The
    // sid matters just for clearing the flag, and an unknown one is tolerated.
    void _stop_repeat(const QString& sid, bool clear) override
    {
        repeating.reset();
        if (Session* session = ws.session(sid); session && clear)
            session->repeat = false;
    }
    std::optional<SeriesProgress> _agent_fixed_task(const QString&) const override { return series; }
    void show_banner(const QString& text) override { banners << text; }
    void show_toast(const QString& text, bool) override { toasts << text; }
    void save_soon() override { ++saves; }
    void fit_send_column() override
    {
        ++fits;
        // A call made while SendDock is still being constructed is counted but lays nothing out.
        if (!dock)
            return;
        apply_send_column_width(parts.column, parts, dock->append_open());
        const QFontMetrics metrics(parts.input->font());
        // Asks for five text lines plus 12 px, after the column has its width.
        fit_send_input(parts, metrics.lineSpacing() * 5 + 12);
    }
    void _update_status() override
    {
        if (dock)
            dock->_sync_send_target();
    }
    void close_string_menus() override { ++menus_closed; }
    void editor_escape_changed(const QString&, bool escape) override { editor_escape = escape; }
    void editor_append_changed(const QString&, const QString& append) override { editor_append = append; }

    // The mode is a parameter because a send brings its own, while a repeat uses the session's
    // input_mode.
    static TxOptions options(const Session& session, const QString& mode)
    {
        return TxOptions{session.codec, mode, session.escape, session.append, session.show_invisible};
    }
};

// The dock frame as the window builds it around the body.
class SendRig {
public:
    explicit SendRig(int width = 760)
    {
        panel.setObjectName(QStringLiteral("sendDock"));
        panel.setAttribute(Qt::WA_StyledBackground, true);
        auto* layout = new QVBoxLayout(&panel);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(8);
        auto [body, parts] = build_send_body();
        host.parts = parts;
        layout->addWidget(body);
        series_row = new QWidget(&panel);
        auto* series_layout = new QHBoxLayout(series_row);
        series_layout->setContentsMargins(0, 0, 0, 0);
        series_label = new QLabel(series_row);
        series_stop = new QPushButton(series_row);
        series_layout->addWidget(series_label, 1);
        series_layout->addWidget(series_stop);
        series_row->hide();
        layout->addWidget(series_row);
        error = new QLabel(&panel);
        error->setObjectName(QStringLiteral("errorLabel"));
        error->setWordWrap(true);
        error->hide();
        layout->addWidget(error);
        panel.setMaximumHeight(0);
        panel.hide();

        dock = std::make_unique<SendDock>(host, parts,
                                          SendFrame{&panel, error, series_row, series_label, series_stop});
        // Set before wire, so callbacks raised while wiring already reach the dock.
        host.dock = dock.get();
        dock->wire();
        parts.macro->set_label(tr(host.language, QStringLiteral("macro_title")));
        dock->retranslate();
        panel.resize(width, 240);
    }

    const SendParts& parts() const { return host.parts; }

    // The new session is not selected. For id "a" it is named "Board a" on port "/dev/ttyVa".
    Session& add(const QString& id, const QString& link = QStringLiteral("connected"))
    {
        Session session;
        session.id = id;
        session.name = QStringLiteral("Board ") + id;
        session.port = QStringLiteral("/dev/ttyV") + id;
        session.link_state = link;
        host.ws.sessions.push_back(session);
        return host.ws.sessions.back();
    }
    // The id must have been added before, as the lookup is dereferenced directly.
    Session& session(const QString& id) { return *host.ws.session(id); }

    // Selects the session as the rail does: draft kept, dock loaded.
    void select(const QString& id)
    {
        // Must run before the id changes, while the text in the input still belongs to the
        // selected session.
        dock->_capture_draft();
        host.ws.selected_session_id = id;
        dock->_load_send_panel(true, false);
    }
    void type(const QString& text) { parts().input->setPlainText(text); }
    // Uses isHidden, the label's own flag, so an error still counts when the panel around it is
    // not on screen.
    QString shown_error() const { return error->isHidden() ? QString() : error->text(); }

    // Member order matters: the dock is declared last and destroyed first, while the host and the
    // panel's widgets it refers to still exist.
    FakeSendHost host;
    QFrame panel;
    QWidget* series_row = nullptr;
    QLabel* series_label = nullptr;
    QPushButton* series_stop = nullptr;
    QLabel* error = nullptr;
    std::unique_ptr<SendDock> dock;
};

}  // namespace nv::test
