/*
 * Keeps a list of text and data pairs with one current index, and compares item data so that the
 * number type does not matter. The index is -1 exactly while the list is empty: add() moves it to
 * 0, pick() accepts only existing items and clear() resets it. Nothing here notifies anyone;
 * callers act on what pick() returns.
 */
#include "ui/forms/choice_items.h"

#include <algorithm>

namespace nv {

bool numeric_data(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort: return true;
    default: return false;
    }
}

// An int 3 matches a double 3.0, as both become 3.0. If either side is not numeric, QVariant's own
// comparison decides.
bool same_data(const QVariant& a, const QVariant& b)
{
    if (numeric_data(a) && numeric_data(b))
        return a.toDouble() == b.toDouble();
    return a == b;
}

QString ChoiceItems::text(int index) const
{
    return index >= 0 && index < count() ? _items[index].text : QString();
}

void ChoiceItems::set_text(int index, const QString& text)
{
    if (index >= 0 && index < count())
        _items[index].text = text;
}

QVariant ChoiceItems::current_data() const
{
    return _current >= 0 && _current < count() ? _items[_current].data : QVariant();
}

// With duplicate data the lowest index wins.
int ChoiceItems::find(const QVariant& data) const
{
    const auto found = std::find_if(_items.begin(), _items.end(),
                                    [&](const Item& item) { return same_data(item.data, data); });
    return found == _items.end() ? -1 : int(found - _items.begin());
}

int ChoiceItems::widest(const QFontMetrics& metrics) const
{
    int widest = 0;
    for (const Item& item : _items)
        widest = std::max(widest, metrics.horizontalAdvance(item.text));
    return widest;
}

void ChoiceItems::clear()
{
    _items.clear();
    _current = -1;
}

void ChoiceItems::add(const QString& text, const QVariant& data)
{
    _items.append({text, data});
    if (_current < 0)
        _current = 0;
}

// Changed tells the caller to announce a new index, Same that the item was already current.
ChoiceItems::Pick ChoiceItems::pick(int index)
{
    if (index < 0 || index >= count())
        return Pick::Ignored;
    const bool changed = index != _current;
    _current = index;
    return changed ? Pick::Changed : Pick::Same;
}

}  // namespace nv
