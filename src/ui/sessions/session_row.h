#pragma once
// One session on the main window's session rail: its name in its colour, its
// port and baud rate, a dot and a word for its link state, an edit button and
// a connect button. The row keeps nothing of the session but its id; the
// window calls sync_header whenever the session changes. GUI thread only.

#include <QString>
#include <QWidget>

class QLabel;

namespace nv {

class ChromeButton;
class Dot;
class ElideLabel;
struct Session;

class SessionRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int HEIGHT = 44;
    // The overlay scroll bar lies over the row's right edge.
    static constexpr int RIGHT_MARGIN = 16;

    SessionRow(const QString& sid, const QString& lang, QWidget* parent = nullptr);

    const QString& sid() const { return sid_; }
    const QString& lang() const { return lang_; }
    bool selected() const { return selected_; }
    bool hovered() const { return hover_; }

    void set_selected(bool selected);
    void retranslate(const QString& lang);
    // Shows the session in the active theme; `logging` is accepted for the
    // callers' sake and not shown.
    void sync_header(const Session& session, const QString& lang, bool logging);

    QWidget* header() const { return header_; }
    ElideLabel* name_label() const { return name_label_; }
    ElideLabel* meta_label() const { return meta_label_; }
    Dot* dot() const { return dot_; }
    QLabel* state_label() const { return state_label_; }
    ChromeButton* edit_btn() const { return edit_btn_; }
    ChromeButton* connect_btn() const { return connect_btn_; }

Q_SIGNALS:
    void select_requested(const QString& sid);
    void connect_requested(const QString& sid);
    void edit_requested(const QString& sid);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString sid_;
    QString lang_;
    bool selected_ = false;
    bool hover_ = false;
    QWidget* header_;
    ElideLabel* name_label_;
    ElideLabel* meta_label_;
    Dot* dot_;
    QLabel* state_label_;
    ChromeButton* edit_btn_;
    ChromeButton* connect_btn_;
};

}  // namespace nv
