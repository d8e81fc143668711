#pragma once
// The 32 px line at the bottom of the main window that tells the selected
// session's state at a glance: name, port and link state, byte and line
// counts, connection time, line parameters and a clock. Its whole text is its
// tooltip. The window refreshes it on every tick. GUI thread only.

#include <QString>
#include <QWidget>

class QLabel;
class QHBoxLayout;

namespace nv {

class ElideLabel;
class Workspace;
struct Session;

// Whole seconds as "HH:MM:SS", each field at least two digits (the hours grow
// past 99); fractions are cut, never rounded up.
QString _hms(double seconds);

// A session's line parameters, such as "115200 8N1 None" or "9600 7E1.5 Hardware".
QString _params(const Session& session, const QString& lang);

// Where a send would go and whether it would leave, as one sentence.
QString _target_sentence(const Session& session, const QString& lang);

// The parts of a session's status text, in the tooltip's order.
struct StatusParts {
    QString name;
    QString port;
    QString params;
    QString state;
    QString bytes;
    QString rows;
    QString duration;
    QString target;
};

// Line counts come from the workspace's cache of shown rows, hence non-const.
StatusParts status_parts(Workspace& ws, const Session& session, const QString& lang);

class StatusStrip : public QWidget {
    Q_OBJECT

public:
    static constexpr int HEIGHT = 32;
    static constexpr int MARGIN = 12;
    static constexpr int SPACING = 8;
    // The most the counts keep for themselves before the name elides.
    static constexpr int COUNTS_SHARE_MAX = 120;

    explicit StatusStrip(QWidget* parent = nullptr);

    // Shows the workspace's selected session (or that there is none) and the
    // clock at the workspace's wall time; takes the theme's colours when they
    // changed since the last call.
    void refresh(Workspace& ws, const QString& lang);

    ElideLabel* status_name() const { return status_name_; }
    QLabel* status_dot() const { return status_dot_; }
    QLabel* status_left() const { return status_left_; }
    ElideLabel* status_counts() const { return status_counts_; }
    QLabel* status_clock() const { return status_clock_; }

    // Any width will do: the name's width, fitted to the last width, must not
    // keep the window from narrowing, and the next resize fits it again.
    QSize minimumSizeHint() const override { return {0, HEIGHT}; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void show_none(const QString& lang);
    void show_session(const StatusParts& parts);
    void fit_name();
    void apply_colors();

    ElideLabel* status_name_;
    QLabel* status_dot_;
    QLabel* status_left_;
    ElideLabel* status_counts_;
    QLabel* status_clock_;
    int name_advance_ = 0;
    // The colours the labels were last styled with, to restyle only on change.
    QString applied_colors_;
};

}  // namespace nv
