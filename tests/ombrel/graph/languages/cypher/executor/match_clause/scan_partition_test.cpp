/*
 * Checks that scanning nodes into grouped accumulators gives one result however the work is done:
 * in one chunk, in parallel chunks merged afterwards, by rows or by columns. Query fragments are
 * parsed and compiled into CompiledScanParts, turned into ScanInputs for an executor, scanned into
 * a ScanPartial, and rendered as text lines that compare groups, their order and every accumulator
 * field. The row scan is the reference for the column fold, which may decline a chunk. Smaller
 * tests pin the group lookup, the accumulator arithmetic, the errors and the interrupts. Each
 * direct scan gets its own ScanInterrupt, because a recorded stop stays in it.
 */
#include "ombrel/graph/languages/cypher/executor/match_clause/scan_partition.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/columnar_partition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "../expression/expression_fixture.hpp"
#include "../stored_nodes_fixture.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

using namespace executor::testing;

// The fixture graph, the candidate list and the hand-made counts share this size, so that
// candidate i is the node built from i.
constexpr std::uint32_t kPartitionNodes = 600;

// Tracks and a few Venues: genres with gaps, bpm alternating Int64 and Float64 (halves, so
// that float sums are exact in any order), z chosen so that 100 / z fails on every 13th node.
std::vector<FixtureNode> partition_nodes() {
  const char* genres[] = {"rock", "jazz", "folk"};
  std::vector<FixtureNode> nodes;
  for (std::uint32_t i = 0; i < kPartitionNodes; ++i) {
    std::vector<std::pair<std::string, Value>> properties;
    // Nodes 4, 9, 14 and so on have no genre, which gives grouping a null key and count(n.genre)
    // something to leave out.
    if (i % 5 != 4) properties.emplace_back("genre", Value::string(genres[i % 3]));
    properties.emplace_back("bpm", i % 2 == 0 ? Value::int64(i % 7) : Value::float64(i % 7 + 0.5));
    properties.emplace_back("year", Value::int64(1960 + i % 11));
    // 100 / z is then a division by zero on nodes 0, 13, 26 and so on, 2 on the other multiples of
    // four, and 33 elsewhere.
    properties.emplace_back("z", Value::int64(i % 13 == 0 ? 0 : (i % 4 == 0 ? 50 : 3)));
    nodes.push_back({i % 9 == 0 ? "Venue" : "Track", Value::string(fmt::format("n{}", i)), Value::null(),
                     std::move(properties)});
  }
  return nodes;
}

// The representation is part of the text, so a small and a wide sum of equal value differ, and a
// route that widens where another does not is noticed.
std::string sum_text(const IntegerSum& sum) {
  if (const auto* small = std::get_if<SmallSum>(&sum)) return fmt::format("small {}", small->value);
  if (const auto* wide = std::get_if<WideSum>(&sum)) {
    // The 128-bit value is shown as its signed upper half and unsigned lower half: 3 * 2^62 reads
    // "wide 0:13835058055282163712".
    return fmt::format("wide {}:{}", static_cast<std::int64_t>(wide->value >> 64),
                       static_cast<std::uint64_t>(wide->value));
  }
  return "overflowed";
}

std::string extreme_text(const std::optional<Value>& value) {
  return value.has_value() ? datatypes::debug_string(*value) : "none";
}

// Comparing slots as text lets a NaN sum match another NaN sum, which == on doubles would refuse,
// and a failing expectation shows the whole slot.
std::string slot_text(const AccumulatorSlot& slot) {
  std::string distinct = "none";
  if (slot.distinct.has_value()) {
    std::vector<std::string> members;
    for (const Value& value : *slot.distinct) members.push_back(datatypes::debug_string(value));
    // Sorted because the order in which the distinct set yields its members is no part of the
    // result.
    std::sort(members.begin(), members.end());
    distinct = fmt::format("{}", fmt::join(members, " "));
  }
  return fmt::format("count {} numeric {} integer {} float {} {} min {} max {} distinct [{}]", slot.count,
                     slot.numeric_count, slot.all_integer, slot.float_sum, sum_text(slot.integer_sum),
                     extreme_text(slot.minimum), extreme_text(slot.maximum), distinct);
}

std::vector<std::string> partial_lines(const ScanPartial& partial) {
  // Lines follow the order of the groups and include each group's first node, so two partials
  // match only when their groups were also found in the same order.
  std::vector<std::string> lines;
  for (std::size_t g = 0; g < partial.groups.size(); ++g) {
    std::vector<std::string> key;
    for (const Value& value : partial.groups[g].key) key.push_back(datatypes::debug_string(value));
    lines.push_back(fmt::format("group [{}] first {}", fmt::join(key, ", "), partial.groups[g].first_node));
    // accumulators runs parallel to groups: entry g holds one slot for each aggregate argument of
    // group g.
    for (std::size_t k = 0; k < partial.accumulators[g].size(); ++k) {
      lines.push_back(slot_text(partial.accumulators[g].slot(k)));
    }
  }
  return lines;
}

// One scan's compiled trees, kept beside the syntax trees they borrow.
struct CompiledScanParts {
  // The syntax trees are declared before the compiled ones, so they are destroyed after them and
  // the borrowed trees outlive their borrowers.
  std::optional<ast::Predicate> predicate_tree;
  std::vector<ast::Expression> key_trees;
  std::vector<std::optional<ast::Expression>> argument_trees;
  std::optional<ScanPred> predicate;
  std::vector<ScanExpr> keys;
  std::vector<std::optional<ScanExpr>> arguments;
  // One flag per argument, in argument order, telling whether that aggregate is DISTINCT.
  std::vector<bool> distinct;
  std::vector<std::string> slots;

  // A null `where` means no predicate, and a null argument text means a row count, which has no
  // expression to evaluate.
  CompiledScanParts(const char* where, std::vector<const char*> key_texts, std::vector<const char*> argument_texts,
                    std::vector<bool> distinct_flags)
      : distinct(std::move(distinct_flags)) {
    if (where != nullptr) predicate_tree = parsed_predicate(where);
    for (const char* text : key_texts) key_trees.push_back(parsed_expression(text));
    for (const char* text : argument_texts) {
      argument_trees.push_back(text == nullptr ? std::nullopt : std::optional(parsed_expression(text)));
    }
    // Compilation starts only once the tree vectors are complete: a push_back after it could
    // reallocate them and leave a compiled expression borrowing a tree that has moved. One
    // compiler serves predicate, keys and arguments, so the slots cover all of them.
    ScanCompiler compiler("n", true);
    if (predicate_tree.has_value()) predicate = compiler.compile(*predicate_tree);
    for (const auto& tree : key_trees) keys.push_back(compiler.compile(tree));
    for (const auto& tree : argument_trees) {
      arguments.push_back(tree.has_value() ? std::optional(compiler.compile(*tree)) : std::nullopt);
    }
    // Read after the last compile, since each expression may add to the slots.
    slots = compiler.slots();
  }
  // A copy's compiled trees would still borrow the syntax trees of the source. Declaring this also
  // leaves the class without an implicit move.
  CompiledScanParts(const CompiledScanParts&) = delete;

  // A missing predicate and a row count have nothing to compile and count as compiled, as does an
  // empty list of keys.
  bool fully_compiled() const {
    return (!predicate.has_value() || is_compiled(*predicate)) &&
           std::all_of(keys.begin(), keys.end(), [](const ScanExpr& e) { return is_compiled(e); }) &&
           std::all_of(arguments.begin(), arguments.end(),
                       [](const auto& a) { return !a.has_value() || is_compiled(*a); });
  }

  // The result points at the predicate held here and at the caller's `extremes`, so both must
  // outlive the scan. Null `extremes` gives no per-slot instructions on minimum and maximum.
  ScanInputs inputs(const CypherExecutor& executor, const std::vector<bool>* extremes = nullptr) const {
    return ScanInputs{executor, "n", predicate.has_value() ? &*predicate : nullptr, keys, arguments, distinct,
                      !slots.empty(), slots, extremes};
  }
};

std::vector<std::uint32_t> all_candidates() {
  std::vector<std::uint32_t> candidates(kPartitionNodes);
  std::iota(candidates.begin(), candidates.end(), 0u);
  return candidates;
}

std::expected<ScanPartial, std::string> sequential_scan(const ScanInputs& inputs,
                                                        std::span<const std::uint32_t> candidates) {
  // A fresh interrupt for each call, so that a failure in one scan cannot stop the next.
  ScanInterrupt stop(ScanCheck{&inputs.executor});
  return scan_partition(candidates, inputs, stop);
}

std::expected<ScanPartial, std::string> parallel_scan(const ScanInputs& inputs,
                                                      std::span<const std::uint32_t> candidates,
                                                      std::size_t chunk_size) {
  auto partials = scan_partitions_parallel(candidates, chunk_size, inputs);
  // A failure is returned before anything is merged, so a partly scanned input never shows up as a
  // smaller result.
  if (!partials.has_value()) return std::unexpected(partials.error());
  return merge_partials(std::move(*partials));
}

// Keys find the group of the first equal key, while the groups are few and searched in order
// and once they outnumber the search and the index takes over.
TEST(ScanGroups, KeysFindTheGroupOfTheFirstEqualKey) {
  const double nan = std::nan("");
  // Near misses that must stay apart: Int64 1 and Float64 1.0, the empty string and null, two long
  // names of equal length that differ only at their end, and a one-value key that begins a
  // two-value key.
  const std::vector<std::vector<Value>> distinct_keys = {
      {Value::string("rock")},
      {Value::string("a long genre name one")},
      {Value::string("a long genre name two")},
      {Value::int64(1)},
      {Value::float64(1.0)},
      {Value::float64(nan)},
      {Value::float64(0.0)},
      {Value::null()},
      {Value::string("rock"), Value::int64(1)},
      {Value::string("rock"), Value::int64(2)},
      {Value::string("")},
      {Value::boolean(true)},
  };
  std::vector<std::vector<Value>> keys;
  for (int round = 0; round < 3; ++round) {
    // Five shares no factor with the twelve keys, so each round visits every key once, in an order
    // shifted by the round: round 0 starts at index 55 % 12 = 7, the null key, and goes on to 50 %
    // 12 = 2.
    for (std::size_t k = distinct_keys.size(); k-- > 0;) keys.push_back(distinct_keys[(k * 5 + round) % distinct_keys.size()]);
  }
  keys.push_back({Value::float64(-0.0)});  // equal to 0.0
  keys.push_back({Value::float64(nan)});
  ScanPartial partial;
  // The model: keys in order of first appearance, searched linearly, so a key's position here is
  // the group number expected of the partial.
  std::vector<std::vector<Value>> firsts;
  for (const auto& key : keys) {
    SCOPED_TRACE(partial.groups.size());
    const auto first = std::find(firsts.begin(), firsts.end(), key);
    // For a new key find returns the end, so the expected number is the size before the push,
    // which is the index the next added group must get.
    const std::size_t expected = static_cast<std::size_t>(first - firsts.begin());
    if (first == firsts.end()) firsts.push_back(key);
    // The lookup comes first and add runs only on a miss, as adding a key that is already there
    // would give it a second group.
    auto found = partial.find(key);
    if (!found) found = partial.add(ScanGroup{key, 0}, InlineAccumulators({}));
    EXPECT_EQ(*found, expected);
  }
  // The extra -0.0 and NaN add no group, so the size stays twelve only if 0.0 equals -0.0 and NaN
  // equals itself as a key.
  EXPECT_EQ(partial.groups.size(), distinct_keys.size());
  // Makes sure the keys outgrew the linear search; otherwise the index would go untested here.
  EXPECT_GT(partial.groups.size(), ScanPartial::kSearchedGroups);
}

class PartitionGraph : public ::testing::Test {
 protected:
  StoredGraph stored_{StoredAs::Columnar, partition_nodes(), {}, [](DirGraph&) {}};
  QueryParams params_;
  // Declared after stored_ and params_ because its initializer reads both, and members are
  // initialized in declaration order.
  CypherExecutor executor_ = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
  std::vector<std::uint32_t> candidates_ = all_candidates();
};

class FusedPartitions : public PartitionGraph {};

TEST_F(FusedPartitions, Table) {
  // 100 nodes on 8 threads go in chunks of 4, which the rounded-up division below turns into 103 /
  // 4 = 25 chunks, about three per thread.
  EXPECT_EQ(scan_chunk_size(100, 8), 4u);
  EXPECT_EQ((100 + scan_chunk_size(100, 8) - 1) / scan_chunk_size(100, 8), 25u);
  // The size stays at least 1 even without nodes, as a size of 0 would divide by zero when chunks
  // are counted as above.
  EXPECT_EQ(scan_chunk_size(0, 8), 1u);
  // With no threads to divide among, the whole input becomes one chunk.
  EXPECT_EQ(scan_chunk_size(5, 0), 5u);
  // Each pair of lines fixes a threshold exactly: above 19,999 and at most 20,000 means 20,000,
  // and likewise 5,000 for the other flag.
  EXPECT_LT(19'999u, scan_parallel_threshold(true));
  EXPECT_GE(20'000u, scan_parallel_threshold(true));
  EXPECT_LT(4'999u, scan_parallel_threshold(false));
  EXPECT_GE(5'000u, scan_parallel_threshold(false));

  struct Case {
    const char* name;
    const char* where;
    std::vector<const char*> keys;
    bool fully_compiled;
  };
  const Case cases[] = {
      {"compiled", "n.bpm > 1", {"n.genre"}, true},
      {"no predicate, two keys", nullptr, {"n.genre", "n.year % 3"}, true},
      {"fallback key", "n.bpm > 1", {"CASE n.genre WHEN 'rock' THEN 1 ELSE n.year END"}, false},
      {"fallback predicate, no key", "n.genre IN ['rock', 'folk']", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // bpm appears both plain and DISTINCT, so one column is summed in one slot and collected as a
    // set in another, and both kinds have to survive the merge.
    const CompiledScanParts parts(c.where, c.keys, {nullptr, "n.bpm", "n.bpm", "n.year", "n.genre"},
                                  {false, false, true, false, false});
    // Guards the table itself: if a fallback case began to compile, it would repeat the compiled
    // road and leave the fallback unchecked.
    EXPECT_EQ(parts.fully_compiled(), c.fully_compiled);
    const ScanInputs inputs = parts.inputs(executor_);
    const auto sequential = sequential_scan(inputs, candidates_);
    ASSERT_TRUE(sequential.has_value()) << sequential.error();
    const auto lines = partial_lines(*sequential);
    // Over 600 nodes these sizes mean a chunk per node, 86 chunks with a last one of 5 nodes, 10
    // chunks with a last one of 24, and a single chunk larger than the input.
    for (const std::size_t chunk_size : {1u, 7u, 64u, 1000u}) {
      SCOPED_TRACE(chunk_size);
      const auto parallel = parallel_scan(inputs, candidates_, chunk_size);
      ASSERT_TRUE(parallel.has_value()) << parallel.error();
      // Equal lines also require the merge to keep the sequential order of groups and their first
      // nodes, not only equal totals.
      EXPECT_EQ(partial_lines(*parallel), lines);
    }
  }
}

TEST_F(FusedPartitions, CountStarCountsEveryMatchingNode) {
  const CompiledScanParts parts("n.bpm >= 3", {}, {nullptr, "n.genre"}, {false, false});
  const auto partial = sequential_scan(parts.inputs(executor_), candidates_);
  ASSERT_TRUE(partial.has_value()) << partial.error();
  std::uint64_t matching = 0;
  std::uint64_t with_genre = 0;
  for (std::uint32_t i = 0; i < kPartitionNodes; ++i) {
    // The expected count is worked out from the formulas of partition_nodes, without the scanner.
    // Node 3 has bpm 3.5 and passes; node 9 has 2.5 and fails.
    const bool passes = (i % 2 == 0 ? i % 7 : i % 7 + 0.5) >= 3;
    matching += passes;
    with_genre += passes && i % 5 != 4;
  }
  // Without keys all matching nodes fall into one group.
  ASSERT_EQ(partial->groups.size(), 1u);
  EXPECT_EQ(partial->accumulators[0].slot(0).count, matching);
  EXPECT_EQ(partial->accumulators[0].slot(1).count, with_genre);
}

TEST(InlineAccumulatorRules, Table) {
  // 2^62 is chosen so that one value fits Int64 while two make 2^63, one past its largest value.
  const Value big = Value::int64(std::int64_t{1} << 62);
  // The cast comes before the shift, which would otherwise be done in int and overflow.
  const __int128 three_big = static_cast<__int128>(3) << 62;
  InlineAccumulators sums({false});
  sums.absorb(0, big, false);
  EXPECT_EQ(sums.slot(0).integer_sum, IntegerSum(SmallSum{std::int64_t{1} << 62}));
  sums.absorb(0, big, false);
  EXPECT_TRUE(std::holds_alternative<WideSum>(sums.slot(0).integer_sum));
  sums.absorb(0, big, false);
  EXPECT_EQ(sums.slot(0).integer_sum, IntegerSum(WideSum{three_big}));
  InlineAccumulators other({false});
  for (int i = 0; i < 3; ++i) other.absorb(0, big, false);
  // Both sides are wide by now, so this covers adding wide to wide: 3 * 2^62 twice.
  sums.merge(std::move(other));
  EXPECT_EQ(sums.slot(0).integer_sum, IntegerSum(WideSum{2 * three_big}));
  EXPECT_EQ(sums.slot(0).count, 6u);
  EXPECT_TRUE(sums.slot(0).all_integer);

  // All bits set, with the sign bit flipped off, leaves 2^127 - 1, the largest __int128, so that
  // adding 1 must be reported as an overflow.
  constexpr __int128 kWideMax = ~static_cast<__int128>(0) ^ (static_cast<__int128>(1) << 127);
  EXPECT_EQ(merge_sums(WideSum{kWideMax}, SmallSum{1}), IntegerSum(OverflowedSum{}));
  // Two small sums past the Int64 range become a wide sum; only leaving 128 bits counts as
  // overflow.
  EXPECT_EQ(merge_sums(SmallSum{INT64_MAX}, SmallSum{1}), IntegerSum(WideSum{static_cast<__int128>(INT64_MAX) + 1}));
  EXPECT_EQ(add_to_sum(WideSum{kWideMax}, 1), IntegerSum(OverflowedSum{}));
  // Overflow is final: neither a negative addend nor a merge with zero brings a number back, since
  // the true sum is no longer known.
  EXPECT_EQ(add_to_sum(OverflowedSum{}, -1), IntegerSum(OverflowedSum{}));
  EXPECT_EQ(merge_sums(OverflowedSum{}, SmallSum{0}), IntegerSum(OverflowedSum{}));

  // The first of equal extremes stays, also across a merge.
  InlineAccumulators extremes({false});
  extremes.absorb(0, Value::int64(1), false);
  // Int64 1 and Float64 1.0 tie in the order of values, so both extremes keep the integer that
  // came first. The float still clears all_integer, and float_sum takes in both numbers.
  extremes.absorb(0, Value::float64(1.0), false);
  EXPECT_EQ(extremes.slot(0).minimum, Value::int64(1));
  EXPECT_EQ(extremes.slot(0).maximum, Value::int64(1));
  EXPECT_FALSE(extremes.slot(0).all_integer);
  EXPECT_EQ(extremes.slot(0).float_sum, 2.0);
  InlineAccumulators later({false});
  later.absorb(0, Value::float64(1.0), false);
  later.absorb(0, Value::int64(2), false);
  // The merged-in slot has minimum 1.0 and maximum 2: the tie at the minimum leaves the earlier
  // integer 1, while the larger maximum replaces it.
  extremes.merge(std::move(later));
  EXPECT_EQ(extremes.slot(0).minimum, Value::int64(1));
  EXPECT_EQ(extremes.slot(0).maximum, Value::int64(2));
  EXPECT_EQ(extremes.slot(0).count, 4u);
  EXPECT_EQ(extremes.slot(0).numeric_count, 4u);

  // A DISTINCT slot only collects its non-null values.
  InlineAccumulators distinct({false, true});
  // The nulls are dropped and the second 2 is a duplicate, so two members remain: 2 and the unique
  // id.
  for (const Value& value : {Value::null(), Value::int64(2), Value::int64(2), Value::unique_id(4), Value::null()}) {
    distinct.absorb(1, value, true);
  }
  const AccumulatorSlot& slot = distinct.slot(1);
  // Count, sums and extremes keep their initial state, so a reader of a DISTINCT slot has to work
  // from the set.
  EXPECT_EQ(slot.count, 0u);
  EXPECT_EQ(slot.numeric_count, 0u);
  EXPECT_EQ(slot.float_sum, 0.0);
  EXPECT_EQ(slot.integer_sum, IntegerSum(SmallSum{0}));
  EXPECT_FALSE(slot.minimum.has_value());
  ASSERT_TRUE(slot.distinct.has_value());
  EXPECT_EQ(slot.distinct->size(), 2u);
  EXPECT_FALSE(distinct.slot(0).distinct.has_value());
  InlineAccumulators more({false, true});
  more.absorb(1, Value::int64(2), true);
  more.absorb(1, Value::int64(3), true);
  // Merging takes the union: 2 is in both sets, so the id, 2 and 3 make three members.
  distinct.merge(std::move(more));
  EXPECT_EQ(distinct.slot(1).distinct->size(), 3u);

  // A slot told to skip the extremes still counts and sums.
  const std::vector<bool> extreme_flags = {false, true};
  // Flags go by slot position, so slot 0 skips its extremes while slot 1 keeps them. They are
  // passed by pointer and have to outlive the accumulators.
  InlineAccumulators some({false, false}, &extreme_flags);
  for (const Value& value : {Value::int64(5), Value::int64(2)}) {
    some.absorb(0, value, false);
    some.absorb(1, value, false);
  }
  EXPECT_FALSE(some.slot(0).minimum.has_value());
  EXPECT_FALSE(some.slot(0).maximum.has_value());
  EXPECT_EQ(some.slot(0).integer_sum, IntegerSum(SmallSum{7}));
  EXPECT_EQ(some.slot(0).count, 2u);
  EXPECT_EQ(some.slot(1).minimum, Value::int64(2));
  EXPECT_EQ(some.slot(1).maximum, Value::int64(5));
}

// A text folds as its value would: counted, and its extremes by bytes beside texts and by the
// total order beside other kinds.
TEST(InlineAccumulatorRules, TextsFoldAsTheirValues) {
  // The empty string is below every other text, and the last distinct text starts with byte 0xC3,
  // which sorts above ASCII only when bytes are compared as unsigned. The repeats meet extremes
  // that are already held.
  const std::vector<std::string> texts = {"b", "a", "", "ab", "\xc3\xa9", "a", "ab"};
  const std::vector<bool> keep = {true};
  const std::vector<bool> skip = {false};
  for (const auto* flags : {&keep, &skip}) {
    // A 5 absorbed first makes the texts meet a number as the held extreme, so they go through the
    // order between kinds rather than a plain byte comparison.
    for (const bool after_number : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", flags == &keep ? "extremes" : "no extremes", after_number ? ", after 5" : ""));
      InlineAccumulators by_value({false}, flags);
      InlineAccumulators by_text({false}, flags);
      if (after_number) {
        by_value.absorb_int64(0, 5);
        by_text.absorb_int64(0, 5);
      }
      for (const std::string& text : texts) {
        by_value.absorb(0, Value::string(text), false);
        by_text.absorb_text(0, text);
      }
      // Whole slots are compared, so a text must also leave the numeric count, the integer flag
      // and the sums as a string value would.
      EXPECT_EQ(slot_text(by_text.slot(0)), slot_text(by_value.slot(0)));
    }
  }
  InlineAccumulators texts_only({false});
  for (const std::string& text : texts) texts_only.absorb_text(0, text);
  EXPECT_EQ(texts_only.slot(0).minimum, Value::string(""));
  EXPECT_EQ(texts_only.slot(0).maximum, Value::string("\xc3\xa9"));
  EXPECT_EQ(texts_only.slot(0).count, texts.size());
}

class PartitionErrors : public PartitionGraph {};

TEST_F(PartitionErrors, Table) {
  // 100 / n.z fails with a division by zero where z is 0; the product overflows from the
  // fourth node on, with a text that names each node's year.
  struct Case {
    const char* name;
    const char* where;
    const char* key;
    std::string expected;  // an error's beginning, or the count of the one group
  };
  // In the overflow case node 3 is the first to fail: its year is 1963 and 2 * 2^62 is 2^63, one
  // past Int64, while nodes 0 to 2 give -2^62, 0 and 2^62. Later chunks fail too, with other
  // factors, so the parallel run must report the error of the earliest node.
  const Case cases[] = {
      {"an error in a fallback predicate fails", "100 / n.z IN [2]", nullptr, "error: Integer division by zero"},
      {"an error in a compiled predicate fails with the first failing node's text",
       "(n.year - 1961) * 4611686018427387904 > 0", nullptr,
       "error: Integer overflow in multiplication: 2 * 4611686018427387904 is outside the 64-bit integer range"},
      {"an invalid regular expression fails", "n.genre =~ '('", nullptr, "error: Invalid regular expression '('"},
      {"a missing parameter in a fallback fails", "n.z IN [$absent]", nullptr, "error: Missing parameter: $absent"},
      {"a key error always fails", nullptr, "100 / n.z", "error: Integer division by zero"},
      {"a fallback key error always fails", nullptr, "CASE WHEN true THEN 100 / n.z END",
       "error: Integer division by zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> keys;
    if (c.key != nullptr) keys.push_back(c.key);
    const CompiledScanParts parts(c.where, keys, {nullptr}, {false});
    const ScanInputs inputs = parts.inputs(executor_);
    for (const bool parallel : {false, true}) {
      SCOPED_TRACE(parallel ? "parallel" : "sequential");
      // Chunks of 16 split the 600 nodes into 38, so failing nodes lie in many chunks at once.
      const auto outcome = parallel ? parallel_scan(inputs, candidates_, 16) : sequential_scan(inputs, candidates_);
      // An outcome that succeeds with any number of groups other than one leaves the line empty,
      // which matches none of the expected beginnings.
      std::string line = outcome.has_value() ? "" : "error: " + outcome.error();
      if (outcome.has_value() && outcome->groups.size() == 1) {
        line = fmt::format("count {}", outcome->accumulators[0].slot(0).count);
      }
      EXPECT_TRUE(line.starts_with(c.expected)) << line;
    }
  }
}

TEST_F(PartitionErrors, InterruptsStopEveryChunk) {
  const CompiledScanParts parts("n.bpm > 1", {"n.genre"}, {nullptr}, {false});
  // Set before the first scan, so even the chunk size of 1000, which makes a single chunk, has to
  // check for it.
  std::atomic<bool> cancel{true};
  executor_.cancel = &cancel;
  const ScanInputs inputs = parts.inputs(executor_);
  for (const std::size_t chunk_size : {1u, 16u, 1000u}) {
    const auto outcome = parallel_scan(inputs, candidates_, chunk_size);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), kQueryCancelledMessage);
  }
  // The cancel flag is cleared first so that the passed deadline is the only reason left to stop.
  // The inputs are not rebuilt, so changes to executor_ have to reach the scan through them.
  executor_.cancel = nullptr;
  executor_.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  const auto late = parallel_scan(inputs, candidates_, 16);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), kQueryTimeoutMessage);
  // Lifted again so that what follows is stopped only by its own interrupt.
  executor_.deadline = std::nullopt;

  // A chunk that finds the run stopped by another fails with the stop's first message.
  ScanInterrupt stop(ScanCheck{&executor_});
  // The first failure is kept and the second ignored, so chunks that notice the stop later repeat
  // its original cause.
  stop.fail("Query cancelled");
  stop.fail("a later failure");
  const auto stopped = scan_partition(candidates_, inputs, stop);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), "Query cancelled");
  // The same inputs scan to the end under a new interrupt: the stop belonged to the ScanInterrupt
  // and not to the executor or the inputs.
  EXPECT_TRUE(sequential_scan(inputs, candidates_).has_value());
}

constexpr std::uint32_t kTracks = 300;

// One label whose columns hold what a column fold must treat as the row scan does: a float
// column with nulls, a NaN and a negative zero after an equal positive one; an integer column
// whose sum leaves 64 bits; a sparse rating; a column of mixed numbers; texts with gaps, among
// them a prefix of another and one past ASCII; titles with gaps.
std::vector<FixtureNode> track_nodes() {
  std::vector<FixtureNode> nodes;
  for (std::uint32_t i = 0; i < kTracks; ++i) {
    std::vector<std::pair<std::string, Value>> properties;
    // Multiples of seven have no energy. Nodes 13, 26 and 50, which the special values below
    // depend on, are not among them.
    if (i % 7 != 0) {
      double energy = (i % 13) * 0.25;
      // Node 26 would get 0.0 by the formula. Node 13 holds that positive zero, so in id order the
      // negative zero meets an equal minimum already held.
      if (i == 26) energy = -0.0;
      if (i == 50) energy = std::nan("");
      properties.emplace_back("energy", Value::float64(energy));
    }
    if (i % 11 != 0) {
      // Nodes 100 and 200 each hold the Int64 maximum less 5: either fits alone, but a sum with
      // both needs the wide form.
      const bool huge = i == 100 || i == 200;
      properties.emplace_back("plays", Value::int64(huge ? std::numeric_limits<std::int64_t>::max() - 5 : i * 3));
    }
    // Two thirds of the nodes have no rating; the others run from 1 to 5, with 1 on the multiples
    // of 15.
    if (i % 3 == 0) properties.emplace_back("rating", Value::int64(1 + i % 5));
    properties.emplace_back("bpm", i % 2 == 0 ? Value::int64(i % 9) : Value::float64(i % 9 + 0.5));
    if (i % 4 != 1) {
      // "album 1" is a prefix of "album 10" to "album 16", and the accented name has bytes past
      // ASCII, so a comparison that stops early or reads bytes as signed shows up in the extremes.
      const std::string album = i % 23 == 0   ? "\xc3\xa9t\xc3\xa9"
                                : i % 29 == 0 ? "album 1"
                                              : fmt::format("album {}", i % 17);
      properties.emplace_back("album", Value::string(album));
    }
    // Every sixth title is null, and the others repeat with a period of 50 ids, so grouping by
    // title has several nodes to a group.
    const Value title = i % 6 == 5 ? Value::null() : Value::string(fmt::format("title {}", (i * 7) % 50));
    nodes.push_back({"Track", Value::string(fmt::format("t{}", i)), title, std::move(properties)});
  }
  return nodes;
}


std::vector<bool> distinct_flags(std::size_t arguments, bool distinct_last) {
  std::vector<bool> flags(arguments, false);
  // Without arguments there is no last flag to set, and back() on an empty vector is undefined.
  if (distinct_last && arguments > 0) flags.back() = true;
  return flags;
}

// Every slot keeps its extremes, or, as the node-scan aggregate asks of count(), a row count's
// slot skips them.
std::vector<bool> count_extremes(const CompiledScanParts& scan, bool count_skips) {
  std::vector<bool> flags;
  // For a row count followed by n.plays this gives {false, true} when counts skip extremes and
  // {true, true} otherwise.
  for (const auto& argument : scan.arguments) flags.push_back(!count_skips || argument.has_value());
  return flags;
}

class ColumnarPartition : public ::testing::Test {
 protected:
  std::vector<std::uint32_t> candidates() const {
    std::vector<std::uint32_t> all(kTracks);
    std::iota(all.begin(), all.end(), 0u);
    return all;
  }

  // GoogleTest builds a new fixture for each test, so a test that writes to the graph or sets a
  // cancel flag leaves the others unaffected.
  StoredGraph stored_{StoredAs::Columnar, track_nodes(), {}, [](DirGraph&) {}};
  QueryParams params_;
  CypherExecutor executor_ = CypherExecutor::with_params(stored_.graph(), params_, std::nullopt);
};

TEST_F(ColumnarPartition, FoldsColumnsAsTheRowScanDoes) {
  struct Case {
    const char* name;
    const char* where;
    std::vector<const char*> keys;
    std::vector<const char*> arguments;
    bool distinct_last;
    bool columnar;  // whether the columnar road takes the scan
  };
  // Cases in which the fold takes the scan stand beside near neighbours it leaves to the rows: a
  // mixed column may be tested for null but not aggregated, an integer or text key is taken but
  // not a float one, and a computed key may read one integer column, even twice, but not two.
  const Case cases[] = {
      {"counts, floats and integers", nullptr, {}, {nullptr, "n.energy", "n.plays", "n.energy"}, false, true},
      {"integers under IS NULL", "n.rating IS NULL", {}, {nullptr, "n.plays"}, false, true},
      {"floats under IS NOT NULL of a text", "n.album IS NOT NULL", {}, {"n.energy", nullptr}, false, true},
      {"a name, which falls back to the title", "n.name IS NULL", {}, {nullptr}, false, false},
      {"IS NULL of a mixed column", "n.bpm IS NULL", {}, {nullptr}, false, true},
      {"a property no node has", "n.missing IS NULL", {}, {nullptr, "n.missing"}, false, true},
      {"a conjunction of null tests", "n.album IS NULL AND n.rating IS NOT NULL", {}, {nullptr}, false, false},
      {"IS NOT NULL of a property no node has", "n.missing IS NOT NULL", {}, {nullptr, "n.energy"}, false, true},
      {"a mixed column aggregated", nullptr, {}, {"n.bpm"}, false, false},
      {"texts aggregated", nullptr, {}, {"n.album", nullptr, "n.album"}, false, true},
      {"texts aggregated per text", nullptr, {"n.album"}, {"n.album", "n.energy"}, false, true},
      {"the title aggregated", "n.rating IS NOT NULL", {}, {"n.title", nullptr}, false, true},
      {"a title group key", nullptr, {"n.title"}, {nullptr, "n.album"}, false, true},
      {"IS NULL of the title", "n.title IS NULL", {}, {nullptr}, false, true},
      {"the id aggregated", nullptr, {}, {"n.id"}, false, false},
      {"a comparison", "n.energy > 1", {}, {nullptr}, false, false},
      {"DISTINCT", nullptr, {}, {nullptr, "n.rating"}, true, false},
      {"an integer group key", nullptr, {"n.rating"}, {nullptr, "n.energy", "n.plays"}, false, true},
      {"a text group key under IS NULL", "n.rating IS NULL", {"n.album"}, {nullptr, "n.energy"}, false, true},
      {"a group key no node has", nullptr, {"n.missing"}, {nullptr, "n.plays"}, false, true},
      {"a float group key", nullptr, {"n.energy"}, {nullptr}, false, false},
      {"a mixed group key", nullptr, {"n.bpm"}, {nullptr}, false, false},
      {"two group keys", nullptr, {"n.rating", "n.album"}, {nullptr}, false, false},
      {"a group key without aggregates", nullptr, {"n.plays"}, {}, false, true},
      {"bands of a float column", nullptr,
       {"CASE WHEN n.energy < 1 THEN 'low' WHEN 2 > n.energy THEN 'mid' ELSE 'high' END"}, {nullptr, "n.plays"}, false,
       true},
      {"bands sharing a result, no ELSE", "n.album IS NOT NULL",
       {"CASE WHEN n.plays <= 100 THEN 1 WHEN n.plays >= 600 THEN 1 WHEN n.energy > 2.5 THEN 2 END"}, {nullptr}, false,
       true},
      {"a float bound on an integer column", nullptr, {"CASE WHEN n.plays < 100.5 THEN 1 ELSE 2 END"}, {nullptr},
       false, false},
      {"a band result read from the node", nullptr, {"CASE WHEN n.energy < 1 THEN n.album END"}, {nullptr}, false,
       false},
      {"an equality in a band", nullptr, {"CASE WHEN n.rating = 1 THEN 1 END"}, {nullptr}, false, false},
      {"an expression argument", nullptr, {}, {"n.plays + 1"}, false, false},
      {"a computed integer key", nullptr, {"(n.plays / 10) * 10"}, {nullptr, "n.energy", "n.album"}, false, true},
      {"a computed key under IS NULL", "n.album IS NULL", {"n.rating % 2"}, {nullptr, "n.plays"}, false, true},
      {"a negated key", nullptr, {"-n.rating"}, {nullptr}, false, true},
      {"a key reading its column twice", nullptr, {"n.rating * n.rating - 1"}, {nullptr}, false, true},
      {"a computed key no node has", nullptr, {"n.missing + 1"}, {nullptr, "n.plays"}, false, true},
      {"a computed key over floats", nullptr, {"n.energy * 2"}, {nullptr}, false, false},
      {"a computed key over a mixed column", nullptr, {"n.bpm + 1"}, {nullptr}, false, false},
      {"a computed key over two columns", nullptr, {"n.rating + n.plays"}, {nullptr}, false, false},
      {"a computed key over a text", nullptr, {"n.album + 'x'"}, {nullptr}, false, false},
      {"a computed key over the title", nullptr, {"n.title + 'x'"}, {nullptr}, false, false},
      {"a constant key", nullptr, {"1 + 2"}, {nullptr}, false, false},
  };
  const std::vector<std::uint32_t> all = candidates();
  for (const Case& c : cases) {
    for (const bool skips : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", c.name, skips ? ", count skips extremes" : ""));
      const CompiledScanParts scan(c.where, c.keys, c.arguments, distinct_flags(c.arguments.size(), c.distinct_last));
      // A named local because the inputs only point to it; a temporary would be gone before the
      // scans below.
      const std::vector<bool> extremes = count_extremes(scan, skips);
      const ScanInputs inputs = scan.inputs(executor_, &extremes);
      ScanInterrupt columnar_stop(ScanCheck{&executor_});
      // The result has two layers: an empty outer one means the fold declined the chunk, and the
      // inner one holds either the partial or an error.
      const auto columnar = columnar_partition(all, inputs, columnar_stop);
      EXPECT_EQ(columnar.has_value(), c.columnar);
      ScanInterrupt rows_stop(ScanCheck{&executor_});
      const auto by_rows = scan_partition_by_rows(all, inputs, rows_stop);
      ASSERT_TRUE(by_rows.has_value()) << by_rows.error();
      ScanInterrupt stop(ScanCheck{&executor_});
      // scan_partition chooses the road itself, so its answer must equal the row scan's whether or
      // not the fold took the chunk.
      const auto scanned = scan_partition(all, inputs, stop);
      ASSERT_TRUE(scanned.has_value()) << scanned.error();
      EXPECT_EQ(partial_lines(*scanned), partial_lines(*by_rows));
      if (columnar && columnar->has_value()) {
        EXPECT_EQ(partial_lines(**columnar), partial_lines(*by_rows));
      }
      // Parts of the label, out of order, fold as the row scan folds them too.
      const std::vector<std::uint32_t> some = {299, 3, 50, 26, 13, 100, 200, 7};
      // Node 299 leads this list with energy 299 % 13 * 0.25 = 0.0, so node 26's negative zero
      // again meets an equal minimum, now out of id order. Nodes 100 and 200 still push the plays
      // past 64 bits.
      ScanInterrupt some_stop(ScanCheck{&executor_});
      ScanInterrupt some_rows_stop(ScanCheck{&executor_});
      const auto part = scan_partition(some, inputs, some_stop);
      const auto part_by_rows = scan_partition_by_rows(some, inputs, some_rows_stop);
      ASSERT_TRUE(part.has_value() && part_by_rows.has_value());
      EXPECT_EQ(partial_lines(*part), partial_lines(*part_by_rows));
    }
  }
}

// A computed key that fails on some cell sends the chunk back to the row scan, which reports
// the error; a chunk without such a cell is folded by columns.
TEST_F(ColumnarPartition, AFailingComputedKeyFallsBackToTheRowScan) {
  struct Case {
    const char* name;
    const char* key;
    const char* error;  // the beginning of the row scan's error
  };
  // The first key overflows at nodes 100 and 200. The second divides by zero on multiples of 15,
  // so node 0 already fails it.
  const Case cases[] = {
      {"an overflow on the two largest plays", "n.plays * 4", "Integer overflow"},
      {"a division by zero where the rating is 1", "100 / (n.rating - 1)", "Integer division by zero"},
  };
  const std::vector<std::uint32_t> all = candidates();
  // Only nodes 3 and 6 have a rating here, 4 and 2, giving keys 100 / 3 = 33 and 100 / 1 = 100;
  // the others have a null key. Their plays are small, so neither key fails.
  const std::vector<std::uint32_t> no_failure = {1, 2, 3, 4, 6, 7};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CompiledScanParts scan(nullptr, {c.key}, {nullptr, "n.plays"}, {false, false});
    const ScanInputs inputs = scan.inputs(executor_);
    ScanInterrupt columnar_stop(ScanCheck{&executor_});
    // The fold declines by leaving the outer layer empty instead of returning an error of its own,
    // which leaves the wording of the error to the row scan.
    EXPECT_FALSE(columnar_partition(all, inputs, columnar_stop).has_value());
    ScanInterrupt rows_stop(ScanCheck{&executor_});
    const auto by_rows = scan_partition_by_rows(all, inputs, rows_stop);
    ASSERT_FALSE(by_rows.has_value());
    EXPECT_TRUE(by_rows.error().starts_with(c.error)) << by_rows.error();
    ScanInterrupt stop(ScanCheck{&executor_});
    const auto scanned = scan_partition(all, inputs, stop);
    ASSERT_FALSE(scanned.has_value());
    // The road-choosing scan has to pass on exactly the row scan's text, so a user cannot tell
    // that columns were tried first.
    EXPECT_EQ(scanned.error(), by_rows.error());

    ScanInterrupt part_stop(ScanCheck{&executor_});
    const auto part = columnar_partition(no_failure, inputs, part_stop);
    ASSERT_TRUE(part.has_value() && part->has_value());
    ScanInterrupt part_rows_stop(ScanCheck{&executor_});
    const auto part_by_rows = scan_partition_by_rows(no_failure, inputs, part_rows_stop);
    ASSERT_TRUE(part_by_rows.has_value()) << part_by_rows.error();
    EXPECT_EQ(partial_lines(**part), partial_lines(*part_by_rows));
  }
}

// The title column holds a row's title only while its record holds none: a chunk with a record
// holding its own title is read by rows, and that title counts.
TEST_F(ColumnarPartition, ARecordWithItsOwnTitleIsReadByRows) {
  DirGraph& graph = stored_.graph();
  // By the fixture's formula node 7 has "title 49". The new text sorts below every "title ..."
  // text, so it becomes the minimum of its group and can be found there later.
  graph.backend.node_weight_mut(7)->title = Value::string("a title of its own");
  graph.backend.node_written(7);
  const std::vector<std::uint32_t> all = candidates();
  for (const char* key : {"", "n.title"}) {
    SCOPED_TRACE(key);
    std::vector<const char*> keys;
    // The empty string stands for a run without a group key.
    if (*key != '\0') keys.push_back(key);
    const CompiledScanParts scan(nullptr, keys, {"n.title", nullptr}, {false, false});
    const ScanInputs inputs = scan.inputs(executor_);
    ScanInterrupt columnar_stop(ScanCheck{&executor_});
    EXPECT_FALSE(columnar_partition(all, inputs, columnar_stop).has_value());
    ScanInterrupt others_stop(ScanCheck{&executor_});
    // The first seven candidates are nodes 0 to 6, which leave out the changed record, so the fold
    // still takes that chunk: the decision is made per chunk and not per graph.
    EXPECT_TRUE(columnar_partition(std::span(all).first(7), inputs, others_stop).has_value());
    ScanInterrupt rows_stop(ScanCheck{&executor_});
    const auto by_rows = scan_partition_by_rows(all, inputs, rows_stop);
    ASSERT_TRUE(by_rows.has_value()) << by_rows.error();
    ScanInterrupt stop(ScanCheck{&executor_});
    const auto scanned = scan_partition(all, inputs, stop);
    ASSERT_TRUE(scanned.has_value()) << scanned.error();
    EXPECT_EQ(partial_lines(*scanned), partial_lines(*by_rows));
    // Equal lines alone would also hold if both roads missed the new title, so it is looked for
    // directly. With n.title as the key it sits in a group of its own.
    const bool seen = std::ranges::any_of(scanned->accumulators, [](const InlineAccumulators& group) {
      return group.slot(0).minimum == Value::string("a title of its own");
    });
    EXPECT_TRUE(seen);
  }
}

// More rows than one block of the fold holds: groups met again in later blocks, row counts
// counted afresh in each block.
TEST(ColumnarBlocks, FoldsEveryBlockAsTheRowScanDoes) {
  constexpr std::uint32_t kNodes = 9'000;
  std::vector<FixtureNode> nodes;
  for (std::uint32_t i = 0; i < kNodes; ++i) {
    std::vector<std::pair<std::string, Value>> properties;
    // The key changes every five nodes and runs through seven values, so each group comes back
    // every 35 nodes and is met again far into the input.
    if (i % 11 != 0) properties.emplace_back("g", Value::int64((i / 5) % 7));
    // Halves add up exactly in binary floating point, so a sum gathered block by block can be
    // compared with the row scan's to the last bit.
    if (i % 13 != 0) properties.emplace_back("x", Value::float64(i % 17 * 0.5));
    nodes.push_back({"Track", Value::string(fmt::format("t{}", i)), Value::null(), std::move(properties)});
  }
  StoredGraph stored{StoredAs::Columnar, nodes, {}, [](DirGraph&) {}};
  const QueryParams params;
  const CypherExecutor executor = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
  std::vector<std::uint32_t> all(kNodes);
  std::iota(all.begin(), all.end(), 0u);
  struct Case {
    const char* where;
    const char* key;
  };
  // The computed key maps g = 0 to 6 onto 0, 1, 4, 5, 8, 9 and 12, so it keeps seven groups while
  // reading its column twice.
  for (const Case& c : {Case{nullptr, "n.g"}, Case{"n.x IS NOT NULL", "n.g"}, Case{nullptr, "n.g * 2 - n.g % 2"}}) {
    SCOPED_TRACE(fmt::format("{} {}", c.where != nullptr ? c.where : "all", c.key));
    // Row counts stand on both sides of n.x, so two slots need the row count of each block beside
    // one that counts non-null values.
    const CompiledScanParts scan(c.where, {c.key}, {nullptr, "n.x", nullptr}, {false, false, false});
    const ScanInputs inputs = scan.inputs(executor);
    ScanInterrupt columnar_stop(ScanCheck{&executor});
    const auto columnar = columnar_partition(all, inputs, columnar_stop);
    ASSERT_TRUE(columnar.has_value() && columnar->has_value());
    ScanInterrupt rows_stop(ScanCheck{&executor});
    const auto by_rows = scan_partition_by_rows(all, inputs, rows_stop);
    ASSERT_TRUE(by_rows.has_value()) << by_rows.error();
    EXPECT_EQ(partial_lines(**columnar), partial_lines(*by_rows));
  }
}

// Text keys are told apart by their first eight bytes and their length first: keys alike there
// and apart past them, short and empty keys, and more keys than are searched (the rest hashed)
// each keep their own group, in order of first appearance.
TEST(ColumnarTextKeys, KeysAlikeInTheirFirstBytesKeepTheirOwnGroups) {
  // "electronica" to "electronicd" share both their first eight bytes and their length, as do
  // "ambient pop" and "ambient rap", so only the bytes after those can separate them.
  const std::vector<std::string> genres = {"electronica", "electronicb", "electro", "", "electronic", "electronicc",
                                           "ambient", "ambient pop", "ambient rap", "électro", "e", "electronicd"};
  std::vector<FixtureNode> nodes;
  for (std::uint32_t i = 0; i < 500; ++i) {
    std::vector<std::pair<std::string, Value>> properties;
    // Stepping by 5 through twelve names reaches them all, and the skipped ids, being 3 modulo 7,
    // leave each name on some node.
    if (i % 7 != 3) properties.emplace_back("genre", Value::string(genres[(i * 5) % genres.size()]));
    properties.emplace_back("x", Value::float64(i % 9 * 0.5));
    nodes.push_back({"Track", Value::string(fmt::format("t{}", i)), Value::null(), std::move(properties)});
  }
  StoredGraph stored{StoredAs::Columnar, nodes, {}, [](DirGraph&) {}};
  const QueryParams params;
  const CypherExecutor executor = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
  std::vector<std::uint32_t> all(nodes.size());
  std::iota(all.begin(), all.end(), 0u);
  const CompiledScanParts scan(nullptr, {"n.genre"}, {nullptr, "n.x"}, {false, false});
  const ScanInputs inputs = scan.inputs(executor);
  ScanInterrupt columnar_stop(ScanCheck{&executor});
  const auto columnar = columnar_partition(all, inputs, columnar_stop);
  ASSERT_TRUE(columnar.has_value() && columnar->has_value());
  EXPECT_EQ((*columnar)->groups.size(), genres.size() + 1);  // and the null group
  ScanInterrupt rows_stop(ScanCheck{&executor});
  const auto by_rows = scan_partition_by_rows(all, inputs, rows_stop);
  ASSERT_TRUE(by_rows.has_value()) << by_rows.error();
  // The lines carry group order and first nodes, so this also checks that hashed keys are numbered
  // by first appearance.
  EXPECT_EQ(partial_lines(**columnar), partial_lines(*by_rows));
}

TEST_F(ColumnarPartition, TheFoldKeepsTheFirstOfEqualExtremesAndWidensTheSum) {
  const CompiledScanParts scan(nullptr, {}, {"n.energy", "n.plays"}, {false, false});
  // Energies in this order are 0.0, -0.0, 2.25, 1.25 and 0.0, so three equal minima compete and
  // the one from node 13 must stay. Nodes 100 and 200 make the sum of plays wide.
  const std::vector<std::uint32_t> nodes = {13, 26, 100, 200, 39};
  ScanInterrupt stop(ScanCheck{&executor_});
  const auto partial = columnar_partition(nodes, scan.inputs(executor_), stop);
  ASSERT_TRUE(partial.has_value() && partial->has_value());
  const AccumulatorSlot& energy = (*partial)->accumulators[0].slot(0);
  EXPECT_EQ(datatypes::debug_string(*energy.minimum), datatypes::debug_string(Value::float64(0.0)));
  // Needed beside an equality check because 0.0 == -0.0 in floating point; only the sign bit tells
  // which zero was kept.
  EXPECT_FALSE(std::signbit(energy.minimum->as_float64()));
  const AccumulatorSlot& plays = (*partial)->accumulators[0].slot(1);
  EXPECT_TRUE(std::holds_alternative<WideSum>(plays.integer_sum));
  EXPECT_EQ(plays.count, 5u);
}

TEST_F(ColumnarPartition, ItDeclinesAChunkOfMoreThanOneLabel) {
  const CompiledScanParts scan(nullptr, {}, {nullptr, "n.energy"}, {false, false});
  std::vector<FixtureNode> nodes = track_nodes();
  // A single node of another label at position 5 is enough to make the whole chunk unfit for the
  // fold.
  nodes[5].type = "Venue";
  StoredGraph mixed{StoredAs::Columnar, nodes, {}, [](DirGraph&) {}};
  CypherExecutor over_mixed = CypherExecutor::with_params(mixed.graph(), params_, std::nullopt);
  const std::vector<std::uint32_t> all = candidates();
  ScanInterrupt mixed_stop(ScanCheck{&over_mixed});
  // The scan was compiled without a graph, so the same parts serve this second graph once inputs()
  // is given its executor.
  EXPECT_FALSE(columnar_partition(all, scan.inputs(over_mixed), mixed_stop).has_value());
  ScanInterrupt stop(ScanCheck{&over_mixed});
  // Nodes 0 to 4 are all Tracks, so this part is taken although the graph as a whole holds two
  // labels.
  EXPECT_TRUE(columnar_partition(std::span(all).first(5), scan.inputs(over_mixed), stop).has_value());
}

TEST_F(ColumnarPartition, AnInterruptStopsTheFold) {
  const CompiledScanParts scan(nullptr, {}, {nullptr, "n.energy"}, {false, false});
  std::atomic<bool> cancel{true};
  executor_.cancel = &cancel;
  const std::vector<std::uint32_t> all = candidates();
  ScanInterrupt stop(ScanCheck{&executor_});
  const auto partial = columnar_partition(all, scan.inputs(executor_), stop);
  // The outer layer is filled because the fold accepted the chunk and was then stopped. An empty
  // one would read as declining, which is the sign to try the row scan.
  ASSERT_TRUE(partial.has_value());
  ASSERT_FALSE(partial->has_value());
  EXPECT_EQ(partial->error(), kQueryCancelledMessage);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor::match_clause
