#pragma once
// The two inline controls of the settings page: a drop-down with the part of
// the combo box interface that settings dialogs use, and a text or number
// field. Both are transparent: the row that holds them paints their focus
// fill and ring. GUI thread only.

#include "ui/forms/choice_items.h"

#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

namespace nv {

// A drop-down as wide as its item texts need (96 to 240 px) that shows the
// current text right-aligned before its chevron.
class SettingsChoice : public QWidget {
    Q_OBJECT

public:
    explicit SettingsChoice(QWidget* parent = nullptr);

    int count() const { return _items.count(); }
    // Empty for an index out of range.
    QString itemText(int index) const;
    QString currentText() const { return itemText(currentIndex()); }
    // Invalid without a current item.
    QVariant currentData() const;
    int currentIndex() const { return _items.current(); }
    // The first item whose data equals data, else -1.
    int findData(const QVariant& data) const;
    // Emits nothing.
    void clear();
    // The first item added becomes current without a signal.
    void addItem(const QString& text, const QVariant& data = {});
    // Ignores an index out of range; emits only for a new index.
    void setCurrentIndex(int index);
    // Sizes the choice from its texts in the current interface font and asks
    // its row to place it again when the size changed.
    void _sync_width();

    // The last menu made, null before the first opening.
    QMenu* menu() const { return _menu; }
    bool menu_open() const;
    // The current text as painted: elided to the text area.
    QString shown_text() const;

Q_SIGNALS:
    void currentIndexChanged(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int _text_area() const;
    void _sync_tip();
    void _popup();

    ChoiceItems _items;
    QPointer<QMenu> _menu;
};

// A line edit for text, whose width follows its text from 140 to 220 px, or
// a 72 px right-aligned number field. A text field keeps Return and Enter
// from the dialog.
class SettingsField : public QLineEdit {
    Q_OBJECT

public:
    enum class Kind { Text, Number };

    explicit SettingsField(Kind kind = Kind::Text, QWidget* parent = nullptr);

    Kind kind() const { return _kind; }
    // QLineEdit::setText, and a text field without focus shows the start of
    // a long text.
    void setText(const QString& text);
    // Takes the active theme's colours.
    void restyle();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _follow_text(const QString& text);

    const Kind _kind;
};

}  // namespace nv
