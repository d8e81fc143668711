#pragma once
// The self-drawn drop-down of form pages, with the interface of a combo box.
// A short choice is as wide as its texts need (96 to 240 px); a wide one is
// stretched by its row. Inside a page it draws no frame, fill or focus ring:
// its row paints those. Framed, it stands alone outside a page. Items may
// carry a colour swatch or a status colour and label that an open menu
// follows live. GUI thread only.

#include "ui/forms/choice_items.h"

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>


namespace nv {

class SessionChoice : public QWidget {
    Q_OBJECT

public:
    enum class Mode { Short, Wide };
    // Maps an item's data to a colour text ("#RRGGBB"), empty for none.
    using SwatchGetter = std::function<QString(const QVariant&)>;

    explicit SessionChoice(Mode mode = Mode::Short, bool swatch = false, QWidget* parent = nullptr);

    int count() const { return _items.count(); }
    QString itemText(int index) const;
    void setItemText(int index, const QString& text);
    QString currentText() const { return itemText(currentIndex()); }
    QVariant currentData() const;
    int currentIndex() const { return _items.current(); }
    // The first item whose data equals data (numbers by value), else -1.
    int findData(const QVariant& data) const;
    void clear();
    void addItem(const QString& text, const QVariant& data = {});
    void setCurrentIndex(int index);

    void set_framed(bool framed);
    bool framed() const { return _framed; }
    Mode mode() const { return _mode; }
    // An empty colour (or label) removes the entry for that data.
    void set_status_color(const QVariant& data, const QString& color, const QString& label = {});
    void set_swatch(SwatchGetter getter);
    bool menu_open() const;
    QMenu* menu() const { return _menu; }
    // Brings an open menu up to the items' texts and states.
    void refill_menu();
    int preferred_width() const;
    // Sizes the choice from its texts again (after a change of the interface
    // font, say).
    void _sync_width();
    // Shows the current text as tooltip exactly when it does not fit.
    void _sync_tip();

    // The text painted for the current item.
    QString shown_text() const;
    // Width left for the current item's text.
    int text_area() const;

Q_SIGNALS:
    void currentIndexChanged(int index);
    void popupOpened();
    void popupClosed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Entry {
        QVariant data;
        QString value;
    };

    void _popup();
    void _fill_menu();
    bool _status_menu() const;
    QString _swatch_color(const QVariant& data) const;
    static QString _lookup(const QList<Entry>& entries, const QVariant& data);
    static void _store(QList<Entry>& entries, const QVariant& data, const QString& value);

    Mode _mode;
    bool _swatch;
    SwatchGetter _getter;
    ChoiceItems _items;
    QPointer<QMenu> _menu;
    QList<Entry> _status_colors;
    QList<Entry> _status_labels;
    bool _framed = false;
};

}  // namespace nv
