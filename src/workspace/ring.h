#pragma once
// A queue in a ring of slots that grows by doubling, for the records a
// display window keeps: a busy port adds a record at the back and trims one
// at the front without a heap block of its own for either. Random access,
// iterators, the front and the back as std::deque gives them.
//
// Only the slots between the front and the back hold items: growing moves
// the items and leaves the new slots untouched, so a ring of large items
// (a record is about half a kilobyte) does not build and page in twice its
// items at once, which cost a busy tick milliseconds.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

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
    Ring(const Ring& other)
    {
        for (const T& item : other)
            push_back(item);
    }
    Ring(Ring&& other) noexcept
        : _slots(std::exchange(other._slots, nullptr)),
          _capacity(std::exchange(other._capacity, 0)),
          _head(std::exchange(other._head, 0)),
          _count(std::exchange(other._count, 0))
    {
    }
    Ring& operator=(const Ring& other)
    {
        if (this != &other) {
            Ring copy(other);
            swap(copy);
        }
        return *this;
    }
    Ring& operator=(Ring&& other) noexcept
    {
        Ring taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~Ring() { clear(); }

    void swap(Ring& other) noexcept
    {
        std::swap(_slots, other._slots);
        std::swap(_capacity, other._capacity);
        std::swap(_head, other._head);
        std::swap(_count, other._count);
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
        if (_count == _capacity)
            grow();
        T* at = std::construct_at(_slots + slot(_count));
        ++_count;
        return *at;
    }
    void push_back(const T& item) { emplace_back() = item; }
    void push_back(T&& item) { emplace_back() = std::move(item); }

    // Drops the n oldest; their slots are free for reuse.
    void pop_front(size_type n = 1)
    {
        for (size_type i = 0; i < n && _count > 0; ++i) {
            std::destroy_at(_slots + _head);
            _head = slot(1);
            --_count;
        }
        if (_count == 0)
            _head = 0;
    }
    // The oldest item made the newest, as pop_front and emplace_back would
    // make a new one, but kept as it is for the caller to overwrite: what it
    // holds (shared strings, buffers) can be reused instead of freed and built.
    // Only for a ring that holds items.
    T& recycle_front()
    {
        T* from = _slots + _head;
        T* to = _slots + slot(_count);  // the same slot when the ring is full
        if (to != from) {
            std::construct_at(to, std::move(*from));
            std::destroy_at(from);
        }
        _head = slot(1);
        return *to;
    }
    void pop_back()
    {
        std::destroy_at(&back());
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

    // Slots for at least n items, so that none of the next pushes up to n
    // moves the items; slots take no memory until an item is put into them.
    void reserve(size_type n)
    {
        if (n > _capacity)
            move_to(std::max<size_type>(16, n));
    }
    size_type capacity() const { return _capacity; }

    // Drops every item and frees the slots.
    void clear()
    {
        pop_front(_count);
        std::allocator<T>().deallocate(_slots, _capacity);
        _slots = nullptr;
        _capacity = 0;
    }

    friend bool operator==(const Ring& a, const Ring& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    static_assert(std::is_nothrow_move_constructible_v<T>, "growing moves the items without a way back");

    // The slot of the i-th item, for i up to the capacity.
    size_type slot(size_type i) const
    {
        const size_type at = _head + i;
        return at < _capacity ? at : at - _capacity;
    }
    void grow() { move_to(std::max<size_type>(16, _capacity * 2)); }
    // New slots, the items moved in order to the start.
    void move_to(size_type wider_capacity)
    {
        T* wider = std::allocator<T>().allocate(wider_capacity);
        for (size_type i = 0; i < _count; ++i) {
            T& item = (*this)[i];
            std::construct_at(wider + i, std::move(item));
            std::destroy_at(&item);
        }
        std::allocator<T>().deallocate(_slots, _capacity);
        _slots = wider;
        _capacity = wider_capacity;
        _head = 0;
    }

    T* _slots = nullptr;  // raw storage for _capacity items
    size_type _capacity = 0;
    size_type _head = 0;  // slot of the oldest item
    size_type _count = 0;
};

}  // namespace nv
