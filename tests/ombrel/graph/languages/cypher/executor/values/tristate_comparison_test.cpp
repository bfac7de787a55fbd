/*
 * Drives evaluate_comparison_tristate over pairs of values and checks which of True, False or
 * Unknown comes back, or which error text. A table covers regex matching, ordering and equality,
 * with Null and NaN operands among its rows. The later tests take the regex operator further:
 * patterns that do not compile, a pattern with nested repetition, and several threads matching at
 * once. The call returns a std::expected, so a result is either checked for a value before it is
 * read or compared whole with a Truth, which is unequal when an error is held.
 */
#include "ombrel/graph/languages/cypher/executor/values/tristate_comparison.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/ast/expression.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using ast::ComparisonOp;
using datatypes::Truth;
using datatypes::Value;

// Turns the outcome into a word, so that a failing row prints "unknown" instead of the bytes of an
// enum. Unknown is reached through the default branch.
const char* truth_name(Truth truth) {
  switch (truth) {
    case Truth::True: return "true";
    case Truth::False: return "false";
    default: return "unknown";
  }
}

TEST(TristateComparison, Table) {
  const Value nan = Value::float64(std::nan(""));
  struct Case {
    const char* name;
    Value left;
    ComparisonOp op;
    Value right;
    Truth expected;
  };
  // A regex has to cover the whole text: "abc" against b is False, against .*b.* it is True. In
  // the row with a|ab the first branch covers only one character of "ab", so the match must go on
  // to the second. Null on either side gives Unknown, whereas an operand of the wrong kind gives
  // False. Ordering a number against a text is Unknown, yet their equality is a plain False.
  const Case cases[] = {
      {"a part of the text is no match", Value::string("abc"), ComparisonOp::RegexMatch, Value::string("b"),
       Truth::False},
      {"the whole text matches", Value::string("abc"), ComparisonOp::RegexMatch, Value::string(".*b.*"), Truth::True},
      {"alternation inside the anchors", Value::string("ab"), ComparisonOp::RegexMatch, Value::string("a|ab"),
       Truth::True},
      {"Null text", Value::null(), ComparisonOp::RegexMatch, Value::string(".*"), Truth::Unknown},
      {"Null pattern", Value::string("x"), ComparisonOp::RegexMatch, Value::null(), Truth::Unknown},
      {"a number is no text", Value::int64(5), ComparisonOp::RegexMatch, Value::string("5"), Truth::False},
      {"a number is no pattern", Value::string("5"), ComparisonOp::RegexMatch, Value::int64(5), Truth::False},
      {"case-sensitive", Value::string("ABC"), ComparisonOp::RegexMatch, Value::string("abc"), Truth::False},
      {"code points, not bytes", Value::string("h\u00e9"), ComparisonOp::RegexMatch, Value::string("h."),
       Truth::True},
      {"a text line end is no end", Value::string("ab\n"), ComparisonOp::RegexMatch, Value::string("ab"),
       Truth::False},
      {"number below text", Value::int64(1), ComparisonOp::LessThan, Value::string("a"), Truth::Unknown},
      {"number equal to text", Value::int64(1), ComparisonOp::Equals, Value::string("a"), Truth::False},
      {"number unequal to text", Value::int64(1), ComparisonOp::NotEquals, Value::string("a"), Truth::True},
      {"NaN below a number", nan, ComparisonOp::LessThan, Value::float64(1.0), Truth::False},
      {"NaN at most a number", nan, ComparisonOp::LessThanEq, Value::float64(1.0), Truth::False},
      {"NaN equal to NaN", nan, ComparisonOp::Equals, nan, Truth::False},
      {"numbers across kinds", Value::int64(1), ComparisonOp::Equals, Value::float64(1.0), Truth::True},
      {"2 >= 2.5", Value::int64(2), ComparisonOp::GreaterThanEq, Value::float64(2.5), Truth::False},
      {"2.5 > 2", Value::float64(2.5), ComparisonOp::GreaterThan, Value::int64(2), Truth::True},
      {"equal is at most", Value::int64(3), ComparisonOp::LessThanEq, Value::unique_id(3), Truth::True},
      {"equal is not above", Value::int64(3), ComparisonOp::GreaterThan, Value::int64(3), Truth::False},
      {"texts bytewise", Value::string("b"), ComparisonOp::GreaterThan, Value::string("a"), Truth::True},
      {"Null equals Null", Value::null(), ComparisonOp::Equals, Value::null(), Truth::Unknown},
      {"Null unequal", Value::null(), ComparisonOp::NotEquals, Value::int64(1), Truth::Unknown},
      {"list with Null unequal", Value::list({Value::null()}), ComparisonOp::NotEquals, Value::list({Value::int64(1)}),
       Truth::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto truth = evaluate_comparison_tristate(c.left, c.op, c.right);
    // The assertion leaves the test on an error, because the next line dereferences the result and
    // that needs a value.
    ASSERT_TRUE(truth.has_value()) << truth.error();
    EXPECT_STREQ(truth_name(*truth), truth_name(c.expected));
  }
}

TEST(TristateComparison, OperatorCodesPastRegexMatchCompareAsEquals) {
  // The number is cast because the test wants an operator beyond RegexMatch. The two checks below
  // pin it to equality across kinds: 1 and 1.0 are True, 1 and 2 are False.
  const auto op = static_cast<ComparisonOp>(7);
  EXPECT_EQ(evaluate_comparison_tristate(Value::int64(1), op, Value::float64(1.0)), Truth::True);
  EXPECT_EQ(evaluate_comparison_tristate(Value::int64(1), op, Value::int64(2)), Truth::False);
}

TEST(TristateComparison, InvalidPatternsNameThePatternAndTheEngineError) {
  struct Case {
    const char* pattern;
    std::string_view error;
  };
  // The message quotes the pattern just as the caller wrote it. The last row matters for
  // anchoring: a)|(b put inside a pair of brackets would read (a)|(b) and compile, so the pattern
  // has to be judged before anything is wrapped around it.
  const Case cases[] = {
      {"(", "Invalid regular expression '(': missing ): ("},
      {"a)", "Invalid regular expression 'a)': unexpected ): a)"},
      {"(?=a)b", "Invalid regular expression '(?=a)b': invalid perl operator: (?="},
      {"(a)\\1", "Invalid regular expression '(a)\\1': invalid escape sequence: \\1"},
      {"\\pL{200}", "Invalid regular expression '\\pL{200}': pattern too large - compile failed"},
      {"a)|(b", "Invalid regular expression 'a)|(b': unexpected ): a)|(b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    for (int attempt = 0; attempt < 2; ++attempt) {  // a failure is not remembered
      const auto truth = evaluate_comparison_tristate(Value::string("a"), ComparisonOp::RegexMatch,
                                                      Value::string(c.pattern));
      ASSERT_FALSE(truth.has_value());
      EXPECT_EQ(truth.error(), c.error);
    }
  }
}

TEST(TristateComparison, NestedRepetitionAnswersInLinearTime) {
  // With (a+)+ a run of 30 letters can be split in about 2^29 ways, and the final "!" makes each
  // of them fail. An engine that backtracks would try them one by one, so this row would seem to
  // hang.
  const std::string text = std::string(30, 'a') + "!";
  EXPECT_EQ(evaluate_comparison_tristate(Value::string(text), ComparisonOp::RegexMatch, Value::string("(a+)+$")),
            Truth::False);
  EXPECT_EQ(evaluate_comparison_tristate(Value::string(std::string(30, 'a')), ComparisonOp::RegexMatch,
                                         Value::string("(a+)+$")),
            Truth::True);
}

TEST(TristateComparison, EachThreadMatchesWithItsOwnRecentPatterns) {
  const auto matches = [](int thread, int round) {
    for (int i = 0; i < 12; ++i) {  // more patterns than a thread keeps
      const std::string pattern = fmt::format("t{}p{}[0-9]+", thread, i);
      // The round number supplies the digits: thread 1, pattern 3 and round 7 give the text t1p37
      // for the pattern t1p3[0-9]+. The same text with an x behind it must miss, as the whole text
      // has to match.
      const std::string text = fmt::format("t{}p{}{}", thread, i, round);
      const auto hit = evaluate_comparison_tristate(Value::string(text), ComparisonOp::RegexMatch,
                                                    Value::string(pattern));
      const auto miss = evaluate_comparison_tristate(Value::string(text + "x"), ComparisonOp::RegexMatch,
                                                     Value::string(pattern));
      // An error compares unequal to both outcomes, so a pattern that fails to compile also ends
      // up here.
      if (hit != Truth::True || miss != Truth::False) return false;
    }
    return true;
  };
  bool ok[4] = {};
  {
    // The inner scope joins the threads: a jthread joins in its destructor, so the flags are read
    // only after the workers have finished.
    std::jthread workers[4];
    for (int t = 0; t < 4; ++t) {
      // The index is captured by value because the loop goes on changing t while the thread runs.
      // Each worker writes only its own element of ok, so the flags need no lock.
      workers[t] = std::jthread([&, t] {
        ok[t] = true;
        // Threads 0 and 2 use the same patterns, and so do 1 and 3, so equal patterns are in use
        // on two threads at once. After a first failure the && skips the remaining rounds.
        for (int round = 0; round < 50; ++round) ok[t] = ok[t] && matches(t % 2, round);
      });
    }
  }
  for (const bool thread_ok : ok) EXPECT_TRUE(thread_ok);
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
