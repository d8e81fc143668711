#pragma once
// The window's side of raw capture: the Capture button of the top bar with
// its menu, the dialog that starts a capture, the window's capture holder,
// the refresh that turns the running task's counters into the button's
// label, role and tooltip, banners and toasts, the live details dialog, and
// the opening of review windows. GUI thread only; the task's writer thread
// is read only through its snapshot.

#include "agent/agent_host.h"
#include "ui/widgets/dialogs.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QTimer;

namespace nv {

class CaptureReview;
class CaptureSource;
class CheckBox;
class ChromeButton;
class SessionChoice;
class Workspace;

inline constexpr int CAPTURE_REFRESH_MS = 250;
inline constexpr double CAPTURE_STOP_WAIT_S = 3.0;
// All review jobs together, after the capture itself has ended.
inline constexpr int REVIEW_SHUTDOWN_MS = 2000;
inline constexpr char CAPTURE_FILTER[] = "UART capture (*.uartcap)";

// What the capture control, its dialogs and the review windows need of the
// main window.
class CaptureHost {
public:
    // The Qt parent of the controller, its dialogs and the review windows;
    // it (or one of its parents) is the ScrimHost the dialogs dim.
    virtual QWidget* capture_window() = 0;
    virtual QString lang() const = 0;
    virtual Workspace& workspace() = 0;
    // The serial worker of a session as a capture source; null without one.
    virtual std::shared_ptr<CaptureSource> capture_source(const QString& sid) = 0;
    // Marks the workspace for the deferred save.
    virtual void save_soon() = 0;
    virtual void show_banner(const QString& text) = 0;
    virtual void show_toast(const QString& text, bool compact = false) = 0;
    // Re-fits the top bar after the Capture button's label changed.
    virtual void _fit_top_bar() = 0;
    // The top bar's More button: the menu's anchor while the Capture button is hidden.
    virtual QWidget* top_more() const = 0;
    // The content font family.
    virtual QString font_family() const = 0;
    // The agent side's recording calls; null while no agent side is served.
    virtual AgentRecorder* recorder() const = 0;

protected:
    ~CaptureHost() = default;
};

// The platform file dialogs, replaceable so tests never drive one.
struct FileChooser {
    struct Ask {
        QString title;
        QString start;   // folder or path the dialog opens at
        QString filter;  // "UART capture (*.uartcap)"
        bool save = true;
        bool confirm_overwrite = true;
    };
    // The chosen path, empty when nothing was chosen.
    std::function<QString(QWidget* parent, const Ask& ask)> choose;

    static FileChooser platform();
};

// `path` with ".uartcap" appended unless it ends so (case not regarded).
QString with_capture_suffix(const QString& path);
// The default file name of a new capture: capture_YYYYMMDD_HHMMSS.uartcap.
QString default_capture_name(const DateTimeFields& local);
// A byte count with a comma between groups of three digits.
QString grouped(std::int64_t value);

// A ChromeButton of the role labelled with the text, whose click calls the action.
ChromeButton* button(const QString& text, std::function<void()> action,
                     const QString& role = QStringLiteral("normal"), QWidget* parent = nullptr);
// A short SessionChoice filled from (text, value) pairs in order.
SessionChoice* choice(const QList<std::pair<QString, QVariant>>& items, QWidget* parent = nullptr);

class CaptureController : public QObject, public CaptureHolder {
    Q_OBJECT

public:
    explicit CaptureController(CaptureHost& win);
    ~CaptureController() override;

    CaptureHost& win;
    std::vector<QPointer<CaptureReview>> reviews;  // in the order of opening
    FileChooser file_chooser = FileChooser::platform();
    // Opens a folder in the desktop's file manager.
    std::function<void(const QString& folder)> open_folder;

    ChromeButton* button() const { return _button; }
    QTimer* timer() const { return _timer; }
    const QString& last_state() const { return _last_state; }

    // CaptureHolder. Throws ValueError "已有采集任务" while active and
    // "采集来源未连接" for a session that is missing, not connected or
    // without a worker (after showing the banner); CaptureError when the task
    // cannot be made.
    void start_capture(const QString& path, const QStringList& session_ids,
                       const QString& direction = QStringLiteral("all")) override;
    void configuration_changed() override;
    void shutdown() override;

    void open_menu();
    // Runs the start dialog modally and starts what it accepts; failures are
    // shown, never thrown.
    void start_dialog();
    void refresh();
    void details();
    // Without a path, asks for one; opens a review window of the file.
    void open_file(const QString& path = {});
    void restyle();
    void retranslate();
    QString say(const QString& key) const;

    // The details dialog's text for a snapshot of the current task.
    QString details_text() const;

Q_SIGNALS:
    // A start dialog was built and is about to run (tests reach it here).
    void start_dialog_opened(QDialog* dialog);
    void details_opened(QDialog* dialog);
    void menu_opened(QMenu* menu);

private:
    QString _label_of(const CaptureSnapshot& snapshot) const;
    QString _reason_of(const CaptureSnapshot& snapshot) const;
    void _report_failure(const CaptureSnapshot& snapshot);
    void _show_folder();

    ChromeButton* _button = nullptr;
    QTimer* _timer = nullptr;
    QString _last_state;
};

// The dialog that starts a capture: connected sessions to check, the
// direction and a new file's path.
class CaptureStartDialog : public AppDialog {
    Q_OBJECT

public:
    explicit CaptureStartDialog(CaptureController& controller);

    CaptureController& controller;
    // Session id to check box, in the order of the workspace's sessions.
    std::vector<std::pair<QString, CheckBox*>> checks;
    SessionChoice* direction = nullptr;
    QLineEdit* path = nullptr;
    QLabel* note = nullptr;
    ChromeButton* browse_btn = nullptr;

    // The path start_capture will create for the field's text.
    QString capture_path() const;
    QStringList checked_ids() const;
    QString direction_value() const;
    void validate();
    void browse();
};

}  // namespace nv
