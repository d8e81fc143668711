#pragma once
// A queue in a ring of slots that grows by doubling, for the records a
// display window keeps: a busy port adds a record at the back and trims one
// at the front without a heap block of its own for either. Random access,
// iterators, the front and the back as std::deque gives them.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace nv {

template <class T>
class Ring {
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;

    template <bool Const>
    class Iter {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const T&, T&>;
        using pointer = std::conditional_t<Const, const T*, T*>;
        using RingRef = std::conditional_t<Const, const Ring*, Ring*>;

        Iter() = default;
        Iter(RingRef ring, difference_type index) : _ring(ring), _index(index) {}
        // An iterator converts to a const one.
        operator Iter<true>() const requires(!Const) { return {_ring, _index}; }

        reference operator*() const { return (*_ring)[static_cast<size_type>(_index)]; }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return *(*this + n); }

        Iter& operator++() { return ++_index, *this; }
        Iter& operator--() { return --_index, *this; }
        Iter operator++(int) { return {_ring, _index++}; }
        Iter operator--(int) { return {_ring, _index--}; }
        Iter& operator+=(difference_type n) { return _index += n, *this; }
        Iter& operator-=(difference_type n) { return _index -= n, *this; }
        friend Iter operator+(Iter it, difference_type n) { return it += n; }
        friend Iter operator+(difference_type n, Iter it) { return it += n; }
        friend Iter operator-(Iter it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iter& a, const Iter& b) { return a._index - b._index; }
        friend bool operator==(const Iter& a, const Iter& b) { return a._index == b._index; }
        friend auto operator<=>(const Iter& a, const Iter& b) { return a._index <=> b._index; }

    private:
        RingRef _ring = nullptr;
        difference_type _index = 0;
    };
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    Ring() = default;
    Ring(std::initializer_list<T> items)
    {
        for (const T& item : items)
            push_back(item);
    }

    size_type size() const { return _count; }
    bool empty() const { return _count == 0; }

    T& operator[](size_type i) { return _slots[slot(i)]; }
    const T& operator[](size_type i) const { return _slots[slot(i)]; }
    T& front() { return (*this)[0]; }
    const T& front() const { return (*this)[0]; }
    T& back() { return (*this)[_count - 1]; }
    const T& back() const { return (*this)[_count - 1]; }

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, static_cast<difference_type>(_count)}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, static_cast<difference_type>(_count)}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    // A default value at the back, to be filled in place.
    T& emplace_back()
    {
        if (_count == _slots.size())
            grow();
        return _slots[slot(_count++)];
    }
    void push_back(const T& item) { emplace_back() = item; }
    void push_back(T&& item) { emplace_back() = std::move(item); }

    // Drops the n oldest; their slots are emptied for reuse.
    void pop_front(size_type n = 1)
    {
        for (size_type i = 0; i < n && _count > 0; ++i) {
            reset(_slots[_head]);
            _head = (_head + 1) & mask();
            --_count;
        }
        if (_count == 0)
            _head = 0;
    }
    void pop_back()
    {
        reset(back());
        --_count;
    }

    // Removes [first, last): the front of the ring by moving its start,
    // elsewhere by moving the later items down.
    iterator erase(const_iterator first, const_iterator last)
    {
        const difference_type from = first - cbegin();
        const difference_type n = last - first;
        if (from == 0) {
            pop_front(static_cast<size_type>(n));
            return begin();
        }
        std::move(begin() + from + n, end(), begin() + from);
        for (difference_type i = 0; i < n; ++i)
            pop_back();
        return begin() + from;
    }
    iterator erase(const_iterator at) { return erase(at, at + 1); }

    void clear()
    {
        _slots.clear();
        _head = 0;
        _count = 0;
    }

    friend bool operator==(const Ring& a, const Ring& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    size_type mask() const { return _slots.size() - 1; }
    size_type slot(size_type i) const { return (_head + i) & mask(); }
    static void reset(T& item)
    {
        std::destroy_at(&item);
        std::construct_at(&item);
    }
    // Twice the slots (a power of two), the items moved in order to the start.
    void grow()
    {
        std::vector<T> wider(std::max<size_type>(16, _slots.size() * 2));
        for (size_type i = 0; i < _count; ++i)
            wider[i] = std::move((*this)[i]);
        _slots = std::move(wider);
        _head = 0;
    }

    std::vector<T> _slots;  // a power of two of them, or none
    size_type _head = 0;    // slot of the oldest item
    size_type _count = 0;
};

}  // namespace nv
