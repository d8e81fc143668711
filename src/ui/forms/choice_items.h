#pragma once
// The items of a drop-down choice and which one is current: the model both
// kinds of choice widget draw.

#include <QFontMetrics>
#include <QList>
#include <QString>
#include <QVariant>

namespace nv {

// Data of one of the integer or floating-point types.
bool numeric_data(const QVariant& value);
// Equal data, numbers compared by value whatever their type.
bool same_data(const QVariant& a, const QVariant& b);

class ChoiceItems {
public:
    struct Item {
        QString text;
        QVariant data;
    };
    enum class Pick { Ignored, Same, Changed };

    int count() const { return int(_items.size()); }
    bool empty() const { return _items.isEmpty(); }
    const Item& operator[](int index) const { return _items[index]; }
    auto begin() const { return _items.begin(); }
    auto end() const { return _items.end(); }

    // Empty for an index out of range.
    QString text(int index) const;
    // Ignores an index out of range.
    void set_text(int index, const QString& text);
    int current() const { return _current; }
    // Invalid without a current item.
    QVariant current_data() const;
    // The first item whose data equals data, else -1.
    int find(const QVariant& data) const;
    // The advance of the widest item text, 0 without items.
    int widest(const QFontMetrics& metrics) const;
    void clear();
    // The first item added becomes current.
    void add(const QString& text, const QVariant& data);
    // Makes the index current; an index out of range is ignored.
    Pick pick(int index);

private:
    QList<Item> _items;
    int _current = -1;
};

}  // namespace nv
