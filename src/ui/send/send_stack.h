#pragma once
// The widgets of the send dock's body and the functions that lay them out by
// hand. Nothing here knows of sessions: the dock (send_dock.h) ties the body
// to the selected session. GUI thread only.

#include <QString>
#include <QWidget>

#include <array>
#include <optional>

class QLabel;
class QPlainTextEdit;

namespace nv {

class CheckBox;
class ChromeButton;
class ElideLabel;
class FieldShell;
class SessionChoice;
class SessionField;

inline constexpr int BLOCK_GAP = 8;            // between blocks of the body and of the top row
inline constexpr int TARGET_GAP = 8;           // between the target label and its dot
inline constexpr int TARGET_ROW_H = 32;        // the top row, its controls and the repeat row
inline constexpr int DOT = 10;                 // diameter of the link dot
inline constexpr int REPEAT_TITLE_RIGHT = 12;  // the repeat title's distance from the row's right edge

class LinkDot;
class SendBar;
class EditorFrame;

// The parts of the body. The bar keeps a copy once the body is built.
struct SendParts {
    QWidget* body = nullptr;
    SendBar* bar = nullptr;
    QWidget* target_row = nullptr;
    ElideLabel* target_label = nullptr;
    LinkDot* target_dot = nullptr;
    CheckBox* hex_input = nullptr;
    CheckBox* escape = nullptr;
    SessionChoice* append = nullptr;
    QWidget* frame = nullptr;  // the holder of the line-ending choice
    ChromeButton* macro = nullptr;
    QPlainTextEdit* input = nullptr;
    EditorFrame* input_frame = nullptr;
    QWidget* lower = nullptr;
    QWidget* column = nullptr;
    ChromeButton* send = nullptr;
    QWidget* repeat_row = nullptr;
    CheckBox* repeat = nullptr;
    QLabel* note = nullptr;
    SessionField* interval = nullptr;
    FieldShell* interval_shell = nullptr;

    // The right-hand controls of the top row, left to right.
    std::array<QWidget*, 4> bar_controls() const;
};

// A round dot in the colour of a link state.
class LinkDot : public QWidget {
    Q_OBJECT

public:
    explicit LinkDot(QWidget* parent = nullptr);

    void set_link_state(const QString& state);
    const QString& link_state() const { return _state; }
    QColor color() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _state;
};

// The top row: places its children by hand on every resize.
class SendBar : public QWidget {
    Q_OBJECT

public:
    explicit SendBar(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {320, TARGET_ROW_H}; }
    QSize minimumSizeHint() const override { return {0, TARGET_ROW_H}; }

    void set_parts(const SendParts& parts) { _parts = parts; }
    const std::optional<SendParts>& parts() const { return _parts; }
    bool placing = false;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::optional<SendParts> _parts;
};

// The frame around the send input. It paints the field's frame itself and
// masks the input to the inside of its rounded corners, so the input never
// paints over the frame's edge.
class EditorFrame : public QWidget {
    Q_OBJECT

public:
    explicit EditorFrame(QPlainTextEdit* input, QWidget* parent = nullptr);

    QPlainTextEdit* input() const { return _input; }
    // Takes the active theme's colours (on construction and on a theme change).
    void _style_editor();
    // The input has the focus and is enabled: the focused look applies.
    bool focused() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _sync_mask();

    QPlainTextEdit* _input;
};

// Builds the body and its parts; the bar keeps the parts.
std::pair<QWidget*, SendParts> build_send_body();
// The send column: the send button, the repeat row and the interval.
QWidget* build_send_column(SendParts& parts);

void place_send_bar(const SendParts& parts);
// Re-places the top row after the target's text or state changed.
void align_send_target(ElideLabel* label, LinkDot* dot, QWidget* row);
int action_width(const SendParts& parts);
int append_natural_width(const SendParts& parts);
// Returns the action width.
int apply_send_column_width(QWidget* column, const SendParts& parts, bool open_append = true);
void place_repeat_note(const SendParts& parts);
int column_content_height(const SendParts& parts);
// Returns the input frame's new height.
int fit_send_input(const SendParts& parts, int line_box);

// Hidden by hide() or setVisible(false), as opposed to never shown yet.
bool explicitly_hidden(const QWidget* widget);

}  // namespace nv
