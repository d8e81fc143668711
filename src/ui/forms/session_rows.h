#pragma once
// The rows that session page forms are columns of: value rows (a name and a
// drop-down or field, short or wide, with an optional side button), check
// rows (a sentence and a check mark), action rows (two buttons), group
// headings and gaps. A row places its controls by hand from the form
// metrics, paints their name, notes, hover fill, focus fill and ring, grows
// for wrapped note lines and asks its page to refit whenever its height
// changes. GUI thread only.

#include "ui/forms/session_page.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPainter;

namespace nv {

class ChromeButton;
class SessionMark;

// The control's rectangle filled `field`, with a 2 px ring 1 px outside it:
// `error` for a row with an error note, else `focus`.
void _paint_field(QPainter& painter, const QRect& control, bool error);
// The 2 px ring alone on the rectangle grown by 1 px.
void _paint_ring(QPainter& painter, const QRect& rect, const QColor& color, qreal radius = 7);

// The base of value, check and action rows: 44 px high until notes grow it,
// page-wide, with a hover fill that follows the pointer over the row and
// over the controls it watches.
class FormLine : public QWidget, public ManualRow {
    Q_OBJECT

public:
    explicit FormLine(QWidget* parent = nullptr);

    // A locked row shows its name faint and no hover fill.
    void set_locked(bool locked);
    bool locked() const { return _locked; }
    bool hovered() const { return _hover; }
    void relayout() override {}

protected:
    // Becomes the widget's parent and watches its pointer, focus and enabled
    // changes.
    void adopt(QWidget* widget);
    // The layout width: rows laid out before their page has its width get
    // page-wide results.
    int layout_width() const;
    // Fixes the height and tells the page when it changed.
    void set_height(int height);
    void paint_fill(QPainter& painter) const;
    void paint_rule(QPainter& painter) const;
    // The name as painted in a name area of that width: elided at the right.
    static QString elided_name(const QString& name, int area);
    void paint_name(QPainter& painter, const QString& name, int area) const;
    void paint_notes(QPainter& painter, const QStringList& lines, int top, int width, bool error) const;
    // Shows the full name as tooltip exactly while it is elided.
    void sync_name_tip(const QString& name, int area);

    void set_hoverable(bool hoverable) { _hoverable = hoverable; }
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _sync_hover();

    bool _hover = false;
    bool _locked = false;
    bool _hoverable = true;
};

// A name and a drop-down or field; short rows keep the control's width at
// the right, wide rows stretch it after the name, up to a side button.
class ValueRow : public FormLine {
    Q_OBJECT

public:
    explicit ValueRow(QWidget* control, bool wide = false, QWidget* parent = nullptr);

    void set_side(ChromeButton* button);
    void set_name(const QString& text);
    void set_note(const QString& text, bool error = false);
    void clear_notes() { set_note({}); }
    const QString& note() const { return _note; }
    const QString& name() const { return _name; }
    QString shown_name() const { return elided_name(_name, _name_area()); }
    const QStringList& note_lines() const { return _lines; }
    bool wide() const { return _wide; }
    void relayout() override;

    QWidget* const control;
    ChromeButton* side = nullptr;
    // Whether the note is an error.
    bool _error = false;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int _name_area() const;

    const bool _wide;
    QString _name;
    QString _note;
    QStringList _lines;
};

// A sentence and the check mark that answers it.
class CheckRow : public FormLine {
    Q_OBJECT

public:
    explicit CheckRow(SessionMark* mark, QWidget* parent = nullptr);

    void set_name(const QString& text);
    void set_note(const QString& text, bool error = false);
    void clear_notes() { set_note({}); }
    const QString& note() const { return _note; }
    bool error() const { return _error; }
    QString shown_name() const { return elided_name(_name, _name_area()); }
    const QStringList& note_lines() const { return _lines; }
    void relayout() override;

    SessionMark* const mark;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int _name_area() const;

    QString _name;
    QString _note;
    bool _error = false;
    QStringList _lines;
};

// Two buttons side by side from the left; never hovered.
class ActionRow : public FormLine {
    Q_OBJECT

public:
    ActionRow(ChromeButton* left, ChromeButton* right, QWidget* parent = nullptr);

    void relayout() override;

    ChromeButton* const left_btn;
    ChromeButton* const right_btn;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// The title of a group, with an optional note under it.
class SessionHeading : public QWidget, public ManualRow {
    Q_OBJECT

public:
    explicit SessionHeading(const QString& title = {}, QWidget* parent = nullptr);

    // Repaints only: the title does not change the height.
    void set_text(const QString& text);
    const QString& text() const { return _title; }
    void set_note(const QString& text);
    const QString& note() const { return _note; }
    const QStringList& note_lines() const { return _lines; }
    void relayout() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString _title;
    QString _note;
    QStringList _lines;
};

// The empty strip between two groups.
class SessionGap : public QWidget {
    Q_OBJECT

public:
    explicit SessionGap(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace nv
