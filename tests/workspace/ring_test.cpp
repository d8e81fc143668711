#include "workspace/ring.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <deque>
#include <random>

namespace nv {
namespace {

template <class A, class B>
void expect_same(const A& ring, const B& model)
{
    ASSERT_EQ(ring.size(), model.size());
    EXPECT_EQ(ring.empty(), model.empty());
    EXPECT_TRUE(std::equal(ring.begin(), ring.end(), model.begin(), model.end()));
    for (std::size_t i = 0; i < model.size(); ++i)
        EXPECT_EQ(ring[i], model[i]) << "at " << i;
    if (!model.empty()) {
        EXPECT_EQ(ring.front(), model.front());
        EXPECT_EQ(ring.back(), model.back());
    }
}

// Random pushes, front trims, recycled fronts, inner erases and clears, checked
// against a deque after each step: the ring wraps around and grows while items
// sit across its end.
TEST(Ring, BehavesAsADequeThroughWrapsAndGrowth)
{
    std::mt19937 random(7);
    Ring<QString> ring;
    ring.reserve(37);  // any number of slots, and twice as many when it grows
    std::deque<QString> model;
    int next = 0;
    for (int step = 0; step < 4000; ++step) {
        const unsigned choice = random() % 120;
        if (choice >= 100 && !model.empty()) {
            // The oldest item comes back as the newest, still holding its value.
            QString& recycled = ring.recycle_front();
            EXPECT_EQ(recycled, model.front());
            recycled = QString::number(next++);
            model.pop_front();
            model.push_back(recycled);
        } else if (choice < 55) {
            const QString item = QString::number(next++);
            if (choice % 2)
                ring.push_back(item);
            else
                ring.emplace_back() = item;
            model.push_back(item);
        } else if (choice < 90 && !model.empty()) {
            const std::size_t n = std::min<std::size_t>(model.size(), random() % 4 + 1);
            ring.pop_front(n);
            model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
        } else if (choice < 99 && model.size() > 2) {
            const auto at = static_cast<std::ptrdiff_t>(random() % (model.size() - 1));
            const auto it = ring.erase(ring.begin() + at, ring.begin() + at + 2);
            model.erase(model.begin() + at, model.begin() + at + 2);
            EXPECT_EQ(it - ring.begin(), at);
        } else {
            ring.clear();
            ring.reserve(17 + static_cast<std::size_t>(next % 40));
            model.clear();
        }
        expect_same(ring, model);
        if (HasFailure())
            return;
    }
}

TEST(Ring, TrimmedSlotsAreEmptiedForReuse)
{
    Ring<QString> ring;
    for (int i = 0; i < 20; ++i)
        ring.push_back(QString(100, QChar(u'a' + i)));
    ring.pop_front(19);
    // Every slot is reused by the next items, each starting empty.
    for (int i = 0; i < 31; ++i)
        EXPECT_TRUE(ring.emplace_back().isEmpty()) << "slot " << i;
    EXPECT_EQ(ring.front(), QString(100, QChar(u'a' + 19)));
}

// Counts the live instances, so a ring that leaks or destroys twice shows.
struct Counted {
    static inline int alive = 0;
    int value = 0;
    Counted() { ++alive; }
    Counted(const Counted& other) : value(other.value) { ++alive; }
    Counted(Counted&& other) noexcept : value(other.value) { ++alive; }
    Counted& operator=(const Counted&) = default;
    Counted& operator=(Counted&&) noexcept = default;
    ~Counted() { --alive; }
};

TEST(Ring, HoldsExactlyItsItemsThroughGrowthCopiesMovesAndClears)
{
    {
        Ring<Counted> ring;
        for (int i = 0; i < 100; ++i)
            ring.emplace_back().value = i;  // grows from 16 to 128 slots, across the wrap
        ring.pop_front(90);
        for (int i = 100; i < 140; ++i)
            ring.emplace_back().value = i;
        EXPECT_EQ(Counted::alive, 50);  // slots hold no item of their own
        EXPECT_EQ(ring.front().value, 90);
        EXPECT_EQ(ring.back().value, 139);
        for (int i = 0; i < 200; ++i)  // across the wrap, in a ring that is not full
            ring.recycle_front().value += 50;
        EXPECT_EQ(Counted::alive, 50);
        EXPECT_EQ(ring.front().value, 290);
        EXPECT_EQ(ring.back().value, 339);

        Ring<Counted> copy = ring;
        EXPECT_EQ(Counted::alive, 100);
        Ring<Counted> moved = std::move(ring);
        EXPECT_EQ(Counted::alive, 100);
        EXPECT_TRUE(ring.empty());
        copy = moved;
        EXPECT_EQ(Counted::alive, 100);
        moved.erase(moved.begin() + 10, moved.begin() + 20);
        EXPECT_EQ(Counted::alive, 90);
        EXPECT_EQ(moved[10].value, 310);
        copy.clear();
        EXPECT_EQ(Counted::alive, 40);
        copy.emplace_back().value = 7;  // a cleared ring takes items again
        EXPECT_EQ(copy.front().value, 7);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(Ring, IteratesBothWaysAndSearchesAsARandomAccessRange)
{
    const Ring<int> ring{1, 3, 5, 7, 9};
    std::vector<int> backwards(ring.rbegin(), ring.rend());
    EXPECT_EQ(backwards, (std::vector<int>{9, 7, 5, 3, 1}));
    const auto found = std::upper_bound(ring.begin(), ring.end(), 4);
    EXPECT_EQ(*found, 5);
    EXPECT_EQ(*std::prev(ring.end()), 9);
    EXPECT_EQ(ring.end() - ring.begin(), 5);
    Ring<int> copy = ring;
    copy.front() = 0;
    EXPECT_EQ(ring.front(), 1);  // a copy owns its items
    EXPECT_FALSE(copy == ring);
}

}  // namespace
}  // namespace nv
