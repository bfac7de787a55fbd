/*
 * Checks how EdgeProperties stores an edge's pairs: a lone number or flag sits inside the record
 * itself, and everything else goes to a block. The tests build properties from a vector of pairs,
 * ask held_inline() which form was taken, and read the pairs back through holds_exactly. An inline
 * pair also needs a number for its key, and those numbers are shared by the whole process, so two
 * tests exercise the numbering itself, by using it up and by asking from several threads. The last
 * test takes an inline pair through edge removal and slot reuse in a StableGraph.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/inline_pair_keys.hpp"
#include "ombrel/graph/dir_graph/node_data.hpp"
#include "ombrel/graph/storage/key_fixture.hpp"
#include "ombrel/graph/storage/stable_graph.hpp"

namespace ombrel::graph::dir_graph {
namespace {

using storage::testing::key;

// The same pairs, bit for bit: a float's sign of zero and NaN payload count.
bool same_pair_bits(const KeyValue& a, const KeyValue& b) {
  if (a.first != b.first || a.second.kind() != b.second.kind()) return false;
  // Both kinds are known to match by now, so as_float64 is called on two floats or not at all.
  if (a.second.is(datatypes::Kind::Float64)) {
    // Comparing as doubles would call 0.0 and -0.0 equal and a NaN unequal to itself; comparing
    // the 64 bits tells the zeros apart and lets a NaN match only the same payload.
    return std::bit_cast<std::uint64_t>(a.second.as_float64()) == std::bit_cast<std::uint64_t>(b.second.as_float64());
  }
  return a.second == b.second;
}

// Count and order matter too: the same two pairs in swapped order do not match.
bool holds_exactly(const EdgeProperties& properties, const std::vector<KeyValue>& expected) {
  const EdgePairs pairs = properties.pairs();
  return std::ranges::equal(pairs, expected, same_pair_bits);
}

// One value to store as an edge's single pair; inline_expected says whether that pair should sit
// in the record.
struct LoneValue {
  const char* name;
  Value value;
  bool inline_expected;
};

// The kind decides, not the size: integers, floats and booleans go inline up to their extreme
// values, while even the one-letter text "a" does not, nor do null, a node reference or a list.
std::vector<LoneValue> lone_values() {
  return {
      {"zero", Value::int64(0), true},
      {"least integer", Value::int64(std::numeric_limits<std::int64_t>::min()), true},
      {"greatest integer", Value::int64(std::numeric_limits<std::int64_t>::max()), true},
      {"float", Value::float64(0.03125), true},
      {"negative zero", Value::float64(-0.0), true},
      {"NaN with a payload", Value::float64(std::bit_cast<double>(std::uint64_t{0x7ff8'0000'dead'beefULL})), true},
      {"infinity", Value::float64(-std::numeric_limits<double>::infinity()), true},
      {"true", Value::boolean(true), true},
      {"false", Value::boolean(false), true},
      {"short text", Value::string("a"), false},
      {"long text", Value::string("a text too long for the value's own cell"), false},
      {"null", Value::null(), false},
      {"node reference", Value::node_ref(7), false},
      {"list", Value::list({Value::int64(1), Value::int64(2)}), false},
  };
}

TEST(InlineEdgePairs, ALoneNumberOrFlagSitsInTheRecordAndReadsBackBitForBit) {
  for (const LoneValue& lone : lone_values()) {
    SCOPED_TRACE(lone.name);
    const std::vector<KeyValue> expected = {{key("score"), lone.value}};
    // The inner vector is a copy, so expected stays intact for the comparisons. The braces matter:
    // with round brackets the line would parse as a function declaration.
    EdgeProperties held{std::vector<KeyValue>(expected)};
    EXPECT_EQ(held.held_inline(), lone.inline_expected);
    EXPECT_FALSE(held.empty());
    EXPECT_TRUE(holds_exactly(held, expected));

    EdgeProperties copy(held);
    EXPECT_EQ(copy.held_inline(), lone.inline_expected);
    EXPECT_TRUE(copy == held);
    EdgeProperties moved(std::move(copy));
    EXPECT_TRUE(holds_exactly(moved, expected));
    // The moved-from object is read here because it must be empty, not merely valid; a pair left
    // behind would show up in both objects.
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(copy.pairs().empty());
    // The target starts with a text, which is held in a block, so the copy assignment has to
    // replace a block with whatever form the new pair takes.
    EdgeProperties assigned(std::vector<KeyValue>{{key("other"), Value::string("replaced")}});
    assigned = held;
    EXPECT_TRUE(holds_exactly(assigned, expected));
    assigned = std::move(moved);
    EXPECT_TRUE(holds_exactly(assigned, expected));
  }
}

TEST(InlineEdgePairs, OnlyALonePairSitsInline) {
  struct Case {
    std::size_t count;
    bool inline_expected;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{14, false}, Case{15, false},
                       Case{40, false}}) {
    SCOPED_TRACE(c.count);
    std::vector<KeyValue> pairs;
    // Each value is an integer, which could go inline by itself, so the count alone decides the
    // form.
    for (std::size_t i = 0; i < c.count; ++i) pairs.emplace_back(key(fmt::format("p{}", i)), Value::int64(static_cast<std::int64_t>(i)));
    const EdgeProperties held{std::vector<KeyValue>(pairs)};
    EXPECT_EQ(held.held_inline(), c.inline_expected);
    // With no pairs the properties are empty and also not inline, so held_inline() being false
    // does not imply that a block holds something.
    EXPECT_EQ(held.empty(), c.count == 0);
    EXPECT_TRUE(holds_exactly(held, pairs));
  }
}

TEST(InlineEdgePairs, EditsAcrossTheInlineAndBlockFormsKeepWhatTheyLeave) {
  const KeyValue number{key("score"), Value::float64(0.5)};
  const KeyValue flag{key("seen"), Value::boolean(true)};
  const KeyValue text{key("note"), Value::string("a note long enough for a block of its own")};
  // One edit from one set of pairs to another; inline_after is the form expected once the edit is
  // done.
  struct Case {
    const char* name;
    std::vector<KeyValue> from;
    std::vector<KeyValue> to;
    bool inline_after;
  };
  // The form is chosen afresh from what the edit leaves: {score, seen} cut down to {seen} returns
  // to the record, and a text replaced by 0.5 does as well. Removing the only pair leaves neither
  // form, hence false.
  const std::vector<Case> cases = {
      {"a number gains a second pair", {number}, {number, flag}, false},
      {"two pairs lose one", {number, flag}, {flag}, true},
      {"a number turns into a text", {number}, {{number.first, text.second}}, false},
      {"a text turns into a number", {text}, {{text.first, number.second}}, true},
      {"a number is removed", {number}, {}, false},
      {"a first pair is set", {}, {flag}, true},
      {"a number takes another value", {number}, {{number.first, Value::float64(-2.25)}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EdgeProperties held{std::vector<KeyValue>(c.from)};
    // Taken before the edit, so that a change leaking into a copy would be caught by the last
    // check of the loop.
    const EdgeProperties before = held;
    // The change works on a plain vector of pairs whichever form held them, and may replace the
    // whole vector.
    held.edit([&](std::vector<KeyValue>& pairs) {
      EXPECT_TRUE(std::ranges::equal(pairs, c.from, same_pair_bits)) << "the change starts from the pairs held";
      pairs = c.to;
    });
    EXPECT_EQ(held.held_inline(), c.inline_after);
    EXPECT_TRUE(holds_exactly(held, c.to));
    EXPECT_TRUE(holds_exactly(before, c.from)) << "a copy taken before the edit keeps the old pairs";
  }
}

TEST(InlineEdgePairs, AThrowingEditOfAnInlinePairKeepsItAsTheChangeLeftIt) {
  EdgeProperties held(std::vector<KeyValue>{{key("score"), Value::int64(3)}});
  // The change writes 4 over 3 and then throws. The exception must reach the caller, yet edit does
  // not roll back: the 4 written before the throw is kept, and still inline.
  EXPECT_THROW(held.edit([](std::vector<KeyValue>& pairs) {
    pairs.front().second = Value::int64(4);
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_TRUE(held.held_inline());
  EXPECT_TRUE(holds_exactly(held, {{key("score"), Value::int64(4)}}));
}

// Hands out every key number, then checks that the last number still holds its pair inline,
// that a key past it keeps its pair in a block that reads back the same, and that a key
// numbered before stays inline.
bool keys_past_the_last_number_keep_their_pair_in_a_block() {
  // Held inline once before the loop, so this key has its number by the time the numbers run out.
  const KeyValue early{key("an early key"), Value::int64(1)};
  if (!EdgeProperties(std::vector<KeyValue>{early}).held_inline()) return false;
  std::uint32_t last = 0;
  // The loop has no bound of its own; it ends when a new key is refused a number, or at once if a
  // number does not lead back to the key it was given for.
  for (std::uint32_t i = 0;; ++i) {
    const InternedKey asked = key(fmt::format("key {}", i));
    const auto number = inline_pair_key_number(asked);
    if (!number) break;
    if (inline_pair_key(*number) != asked) return false;
    last = *number;
  }
  // Numbers run from 0 to the capacity less one, so the final one handed out must be the highest.
  if (last != kInlinePairKeyCapacity - 1) return false;
  const KeyValue at_last{inline_pair_key(last), Value::float64(2.5)};
  const EdgeProperties held_at_last(std::vector<KeyValue>{at_last});
  if (!held_at_last.held_inline() || !holds_exactly(held_at_last, {at_last})) return false;
  // The value is the same 2.5 as in at_last, so only the missing key number can account for the
  // pair going to a block.
  const KeyValue past{key("a key past the last number"), Value::float64(2.5)};
  const EdgeProperties held_past(std::vector<KeyValue>{past});
  if (held_past.held_inline() || !holds_exactly(held_past, {past})) return false;
  return EdgeProperties(std::vector<KeyValue>{early}).held_inline();
}

// In a child process, as the numbers are the process's and are never taken back.
TEST(InlineEdgePairs, KeysPastTheLastNumberKeepTheirPairInABlock) {
  // The child turns the result into its exit code, 0 for success; the empty pattern accepts
  // whatever it prints to stderr.
  EXPECT_EXIT(std::exit(keys_past_the_last_number_keep_their_pair_in_a_block() ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

// More keys than the table of recent numbers has places, asked for in turn on four threads at
// once, each thread in its own order, three times over: every key gets one number, the same
// on every thread and every time, which names that key and no other.
TEST(InlineEdgePairs, KeysAskedForInTurnOnSeveralThreadsEachKeepOneNumber) {
  std::vector<InternedKey> keys;
  // 256: each thread's odd stride visits every key once a round.
  for (int i = 0; i < 256; ++i) keys.push_back(key(fmt::format("a key asked in turn {}", i)));
  constexpr int kThreads = 4;
  // One result list per thread. The outer vector has its full size before any thread starts and
  // each thread writes only to its own element, so no lock is needed.
  std::vector<std::vector<std::optional<std::uint32_t>>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::optional<std::uint32_t>>& mine = seen[t];
      mine.assign(keys.size(), std::nullopt);
      for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
          // The strides are 1, 3, 5 and 7, which share no factor with 256, so no key is skipped or
          // repeated within a round. For t = 1 in round 0, i = 86 gives 258 % 256 = 2. The round
          // shifts the starting point.
          const std::size_t k = (i * (2 * t + 1) + static_cast<std::size_t>(round)) % keys.size();
          const auto number = inline_pair_key_number(keys[k]);
          if (!number || (mine[k] && *mine[k] != *number)) {
            // The capacity is no valid number, so it serves as a failure mark. It also sticks: a
            // proper number in a later round differs from the mark and sets it again.
            mine[k] = kInlinePairKeyCapacity;  // no number, or another than before
          } else {
            mine[k] = number;
          }
        }
      }
    });
  }
  // The results may be read only after the joins, which make each thread's writes visible here.
  for (std::thread& thread : threads) thread.join();
  std::vector<std::uint32_t> numbers;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(seen[0][k].has_value());
    ASSERT_LT(*seen[0][k], kInlinePairKeyCapacity);
    EXPECT_EQ(inline_pair_key(*seen[0][k]), keys[k]);
    // Thread 0's number was checked above, so a failure mark or an empty entry on another thread
    // shows up as a difference.
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][k], seen[0][k]);
    numbers.push_back(*seen[0][k]);
  }
  // Sorting brings equal numbers together, so finding no equal neighbours proves that no two keys
  // share one.
  std::ranges::sort(numbers);
  EXPECT_EQ(std::ranges::adjacent_find(numbers), numbers.end());
}

TEST(InlineEdgePairs, ARemovedRelationshipHandsBackItsPairAndItsReusedSlotHoldsOnlyTheNewOnes) {
  storage::StableGraph graph;
  const auto a = graph.add_node(NodeData{});
  const auto b = graph.add_node(NodeData{});
  ASSERT_TRUE(a && b);
  // One edge for each form: no pairs, a lone inline pair, and two pairs in a block.
  const std::vector<std::vector<KeyValue>> pairs_of = {
      {},
      {{key("score"), Value::float64(0.75)}},
      {{key("score"), Value::float64(0.25)}, {key("rank"), Value::int64(2)}},
  };
  std::vector<std::uint32_t> edges;
  for (const auto& pairs : pairs_of) {
    const auto added = graph.add_edge(*a, *b, EdgeData{key("R"), EdgeProperties(std::vector<KeyValue>(pairs))});
    ASSERT_TRUE(added);
    edges.push_back(*added);
  }
  const auto removed = graph.remove_edge(edges[1]);
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(holds_exactly(removed->properties, pairs_of[1]));

  // Another key and another kind than the removed pair, so anything left over from score 0.75
  // would be noticed.
  const std::vector<KeyValue> fresh = {{key("weight"), Value::boolean(false)}};
  const auto reused = graph.add_edge(*b, *a, EdgeData{key("R"), EdgeProperties(std::vector<KeyValue>(fresh))});
  ASSERT_TRUE(reused);
  EXPECT_EQ(*reused, edges[1]) << "the freed slot is taken again";
  EXPECT_TRUE(holds_exactly(graph.edge_slot(*reused)->data.properties, fresh));
  // The edges on both sides of the reused slot must keep their own pairs.
  EXPECT_TRUE(holds_exactly(graph.edge_slot(edges[0])->data.properties, pairs_of[0]));
  EXPECT_TRUE(holds_exactly(graph.edge_slot(edges[2])->data.properties, pairs_of[2]));
}

}  // namespace
}  // namespace ombrel::graph::dir_graph
