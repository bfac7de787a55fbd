#include "common/inline_vector.hpp"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Texts = common::InlineVector<std::string, 2>;

// Texts long enough to live on the heap themselves, so that a lost, doubled or unmoved element
// shows as a wrong or missing text (and under the sanitizers as a leak or a double free).
std::vector<std::string> texts(std::size_t count, char mark) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < count; ++k) out.push_back(std::string(40, mark) + std::to_string(k));
  return out;
}

Texts filled(const std::vector<std::string>& values) {
  Texts list;
  for (const std::string& value : values) list.emplace_back(value);
  return list;
}

std::vector<std::string> contents(const Texts& list) { return {list.begin(), list.end()}; }

// Counts the live instances, so that every element made is destroyed exactly once.
struct Counted {
  static inline int live = 0;
  int value;
  explicit Counted(int v) : value(v) { ++live; }
  Counted(const Counted& other) : value(other.value) { ++live; }
  Counted(Counted&& other) noexcept : value(other.value) { ++live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) noexcept = default;
  ~Counted() { --live; }
};

TEST(InlineVector, HoldsWhatAVectorHoldsInPlaceUpToItsSizeThenOnTheHeap) {
  for (std::size_t count = 0; count <= 7; ++count) {
    const auto values = texts(count, 'a');
    const Texts list = filled(values);
    EXPECT_EQ(contents(list), values) << count << " elements";
    EXPECT_EQ(list.size(), count);
    EXPECT_EQ(list.empty(), count == 0);
    EXPECT_EQ(list.in_place(), count <= 2) << count << " elements";
    EXPECT_GE(list.capacity(), count);
    if (count > 0) {
      EXPECT_EQ(list.front(), values.front());
      EXPECT_EQ(list.back(), values.back());
      EXPECT_EQ(list[count - 1], values.back());
    }
  }
}

// Every pairing of a source and a target in place (0 to 2 elements) or on the heap (3 or 5):
// the copy equals the source and leaves it as it was, the move takes everything and leaves
// the source empty and in place, and the target's own elements are gone.
TEST(InlineVector, CopiesAndMovesBetweenInPlaceAndHeapListsKeepEveryElement) {
  const std::size_t counts[] = {0, 1, 2, 3, 5};
  for (const std::size_t from : counts) {
    for (const std::size_t to : counts) {
      const auto source_values = texts(from, 's');
      const std::string context = std::to_string(from) + " onto " + std::to_string(to);
      Texts source = filled(source_values);
      Texts copy_target = filled(texts(to, 't'));
      copy_target = source;
      EXPECT_EQ(contents(copy_target), source_values) << "copy assignment, " << context;
      EXPECT_EQ(contents(source), source_values) << "copy assignment leaves the source, " << context;
      copy_target.emplace_back("after the copy");
      EXPECT_EQ(source.size(), from) << "the copy holds elements of its own, " << context;

      Texts move_target = filled(texts(to, 't'));
      move_target = std::move(source);
      EXPECT_EQ(contents(move_target), source_values) << "move assignment, " << context;
      EXPECT_TRUE(source.empty()) << context;  // NOLINT: a moved-from list is empty
      EXPECT_TRUE(source.in_place()) << context;
      source.emplace_back("reused");
      EXPECT_EQ(contents(source), std::vector<std::string>{"reused"}) << context;
    }
    const auto values = texts(from, 'c');
    Texts original = filled(values);
    const Texts copied(original);
    EXPECT_EQ(contents(copied), values) << "copy construction of " << from;
    Texts moved(std::move(original));
    EXPECT_EQ(contents(moved), values) << "move construction of " << from;
    EXPECT_TRUE(original.empty());  // NOLINT: a moved-from list is empty
  }
}

TEST(InlineVector, DestroysEachElementOnceThroughGrowthCopiesMovesAndClears) {
  ASSERT_EQ(Counted::live, 0);
  {
    common::InlineVector<Counted, 2> list;
    for (int k = 0; k < 9; ++k) list.emplace_back(k);
    EXPECT_EQ(Counted::live, 9);
    common::InlineVector<Counted, 2> copy = list;
    EXPECT_EQ(Counted::live, 18);
    common::InlineVector<Counted, 2> small;
    small.emplace_back(100);
    small = std::move(copy);
    EXPECT_EQ(Counted::live, 18) << "the target's own element is destroyed, the moved ones are not copied";
    EXPECT_EQ(small[8].value, 8);
    list.clear();
    EXPECT_EQ(Counted::live, 9);
    EXPECT_GE(list.capacity(), 9u) << "clear keeps the heap block";
    list.emplace_back(7);
    common::InlineVector<Counted, 2> one = {Counted(1)};
    const auto& same = one;
    one = same;  // self-assignment keeps the list
    EXPECT_EQ(one[0].value, 1);
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(InlineVector, ReserveAppendAndAtBehaveAsAVectorDoes) {
  Texts list{"x", "y"};
  list.reserve(10);
  EXPECT_FALSE(list.in_place());
  EXPECT_GE(list.capacity(), 10u);
  EXPECT_EQ(contents(list), (std::vector<std::string>{"x", "y"})) << "reserve keeps the elements";
  const Texts more = filled(texts(3, 'm'));
  list.append(more.begin(), more.end());
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(list.at(4), more[2]);
  EXPECT_THROW((void)list.at(5), std::out_of_range);
  Texts empty;
  EXPECT_THROW((void)empty.at(0), std::out_of_range);
}

}  // namespace
