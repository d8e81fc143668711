#pragma once
// The settings page: the common page of preferences dialogs. A frameless,
// application-modal sheet 560 px wide on the canvas surface, made of a title
// header that drags it, a scrolling column of groups and rows, and a footer
// with cancel and OK. It arranges and sizes its rows, paints their focus,
// notes and errors, caps its height by its host's, dims the host while open
// and fades in and out. The dialog built on it adds the rows, fills the
// controls and validates. GUI thread only.

#include "ui/forms/session_dialog.h"
#include "ui/forms/session_page.h"
#include "ui/forms/session_rows.h"
#include "ui/widgets/dialogs.h"

#include <QList>
#include <QPropertyAnimation>
#include <QString>
#include <QStringList>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace nv {

class ChromeButton;
class SettingsPage;

// The page's title bar: the session page's bar, which a left-button drag
// moves the page by.
class SettingsHeader : public SessionHeader {
    Q_OBJECT

public:
    using SessionHeader::SessionHeader;
};

// The title of a group of rows.
class SettingsHeading : public QWidget {
    Q_OBJECT

public:
    explicit SettingsHeading(const QString& text = {}, QWidget* parent = nullptr);

    void set_text(const QString& text);
    const QString& text() const { return _text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
};

// The empty strip before every group but the first.
class SettingsGap : public SessionGap {
    Q_OBJECT

public:
    using SessionGap::SessionGap;
};

// A name at the left, a control of its own width at the right and a note
// under both. The row paints the control's focus fill and ring, and grows by
// the note's wrapped lines.
class SettingsRow : public QWidget, public ManualRow {
    Q_OBJECT

public:
    SettingsRow(SettingsPage* page, QWidget* control, QWidget* parent = nullptr);

    void set_name(const QString& text);
    const QString& name() const { return _name; }
    // An error note on a row whose control has the focus is scrolled into
    // view.
    void set_note(const QString& text, bool error = false);
    const QString& note() const { return _note; }
    bool error() const { return _error; }
    bool hovered() const { return _hovered; }
    // The note's lines as painted, and the name as painted.
    const QStringList& note_lines() const { return _lines; }
    QString shown_name() const;
    // Height and control placement from the width, the note and the
    // control's own width.
    void relayout() override;

    SettingsPage* const page;
    QWidget* const control;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int _layout_width() const;
    int _name_width() const;
    void _sync_hover();

    QString _name;
    QString _note;
    bool _error = false;
    bool _hovered = false;
    QStringList _lines;
};

// The bar of cancel and OK at the right; it draws their focus ring.
class SettingsFooter : public QWidget {
    Q_OBJECT

public:
    explicit SettingsFooter(QWidget* parent = nullptr);

    // Fixes each button's width to its caption.
    void fit_buttons();

    ChromeButton* const cancel_btn;
    ChromeButton* const ok_btn;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

class SettingsPage : public FadingDialog, public FormPage {
    Q_OBJECT

public:
    explicit SettingsPage(QWidget* parent = nullptr);

    // The header's title and the window title.
    void set_title(const QString& text);
    // A new group: its heading, after a gap unless it is the first.
    SettingsHeading* add_group(const QString& title);
    // Wraps the control in a new row at the end of the column.
    SettingsRow* add_row(QWidget* control);
    // Chains the widgets in tab order, each to the next.
    void order_focus(const QList<QWidget*>& widgets);
    // Scrolls the row into view once the pending layout has run.
    void reveal_row(SettingsRow* row);
    // Restyles and refits the footer buttons and restyles the fields; a
    // derived dialog calls it after relabelling.
    void refresh_chrome();
    // Takes the active theme's colours.
    void polish();
    // Fixes the height from the content, within 80% of the host's height.
    void refit() override;
    QWidget* header() const override { return _header; }
    const QList<SettingsRow*>& rows() const { return _rows; }
    const QList<SettingsHeading*>& headings() const { return _headings; }

    SettingsHeader* const _header;
    QScrollArea* const scroll;
    QWidget* const body;
    SettingsFooter* const footer;
    ChromeButton* const cancel_btn;
    ChromeButton* const ok_btn;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _raise_edge();

    QList<SettingsHeading*> _headings;
    QList<SettingsRow*> _rows;
    QVBoxLayout* _column;
    PageEdge* _edge;
};

}  // namespace nv
