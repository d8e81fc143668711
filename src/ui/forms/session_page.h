#pragma once
// Small pieces of the session page: its constants, the width of a page
// button, the lookup of the form page that holds a widget, the colour swatch
// icon, and the status dot and row of a status menu. GUI thread only.

#include <QIcon>
#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;

namespace nv {

inline constexpr int SHORT_MIN = 96;         // narrowest short drop-down, and before its first item
inline constexpr int SHORT_MAX = 240;        // widest width that text sizing gives
inline constexpr int CHOICE_TEXT_SLACK = 8;  // added to the widest item text
inline constexpr int NUMBER_W = 72;          // width of a number field
inline constexpr int MARK = 16;              // side of the check mark
inline constexpr int WIDE_NOTE_TOP = 42;     // first note line under a wide row's control
inline constexpr int SWATCH_EXTRA = 24;      // width a colour swatch adds to a drop-down
inline constexpr int EDIT_DEFAULT_HEIGHT = 480;
inline constexpr int EDIT_MIN_BODY = 160;
inline constexpr int EDIT_GRIP = 6;

// What a form page (the session page, the settings page) offers to the rows
// and forms inside it. The page is the nearest ancestor that implements it.
class FormPage {
public:
    virtual ~FormPage() = default;
    // Fits the page's height to its form again.
    virtual void refit() = 0;
    virtual QWidget* header() const = 0;

    // Set while the page runs its own refit, so that height changes it
    // causes do not ask for another.
    bool _fitting = false;
};

// What a form offers to the page it is mounted in. A form that does without
// one of these keeps the defaults, which the page passes over.
class MountedForm {
public:
    virtual ~MountedForm() = default;
    // Lays out every heading and row of the form again.
    virtual void sync_columns(int /*content_width*/) {}
    // The visible focusable controls in tab order; none leaves the tab order
    // alone.
    virtual std::optional<QList<QWidget*>> focus_widgets() const { return std::nullopt; }
    // The height the form's visible rows need.
    virtual int content_height() const { return 0; }
};

// A row that lays its controls out by hand; a short drop-down in it asks for
// a new pass when its own width changes.
class ManualRow {
public:
    virtual ~ManualRow() = default;
    virtual void relayout() = 0;

    // Set while the row runs its own layout pass.
    bool _laying = false;
};

// 32 for a button without text, else its text's advance in its font plus 24,
// at least 32.
int button_width(const QAbstractButton& button);

// The form page that holds the widget (the widget itself excluded), or null.
FormPage* _page_of(const QWidget* widget);
// Asks the page that holds the widget to refit, unless there is none or it is
// refitting now.
void _notify_page(const QWidget* widget);

// A filled circle of the colour, 14 px across, in a transparent 16 px square.
QIcon _swatch_icon(const QString& color, qreal dpr);

// The coloured dot of a status menu row. Made without a colour it holds its
// place and paints nothing; it hides only when a colour it had is removed.
class StatusDot : public QWidget {
    Q_OBJECT

public:
    explicit StatusDot(const QString& color = {}, QWidget* parent = nullptr);

    // False when the colour is unchanged.
    bool set_color(const QString& color);
    const QString& color() const { return _color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _color;
};

// One row of a status menu: the item's text (plain) and its status dot. A
// left release calls the click callback.
class StatusMenuRow : public QWidget {
    Q_OBJECT

public:
    StatusMenuRow(const QString& text, const QString& color, std::function<void()> on_click,
                  const QVariant& data, QWidget* parent = nullptr);

    // Each returns whether anything changed.
    bool set_text(const QString& text);
    bool set_color(const QString& color);
    QString text() const;
    const StatusDot& dot() const { return *_dot; }

    QVariant data;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* _label;
    StatusDot* _dot;
    std::function<void()> _on_click;
};

}  // namespace nv
