// UNWIND: every input row once per element of its list, the element bound to the alias. A
// string bracketed by [ and ] counts as a list written as text (lists stored in properties).
#include <algorithm>
#include <charconv>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text/utf8.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/rows/unwind.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using datatypes::Value;

// The budget calls take one of two labels: this one for the rows made and the bytes they hold, the
// next for the elements of a list about to be walked.
constexpr std::string_view kRowsLabel = "UNWIND";
constexpr std::string_view kCollectionLabel = "UNWIND collection";

bool is_quote(char c) { return c == '\'' || c == '"'; }

// An optional sign, then decimal digits only, as an Int64; nothing when it is not that form or
// does not fit.
std::optional<std::int64_t> parse_integer(std::string_view text) {
  // The sign is taken off a copy so that the check below sees digits alone; `text` keeps its minus
  // for the conversion. "+-5" fails here, as a minus is left among the digits.
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // std::from_chars reads a leading minus but not a plus, so the plus has to go first.
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An overflow ends here too: "9223372036854775808" is one past the Int64 maximum and gives
  // nothing, after which list_text_value reads it as a float.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The whole text as a 64-bit float (with an optional sign, "inf" and "nan" included).
std::optional<double> parse_float(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // With its plus removed, "+-1.5" would otherwise be read as -1.5.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses a number followed by anything else, such as "1.5x", and a value out of a
  // double's range is an error; both then stay text.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The value to unwind: moved out of the row when the planner says the row no longer needs it.
Outcome<Value> unwind_source(const CypherExecutor& executor, const ast::UnwindClause& clause, ResultRow& row) {
  const auto* variable = std::get_if<ast::Expression::Variable>(&clause.expression.kind);
  // Only a bare variable can be moved out; any other expression is evaluated. A variable that is
  // not among the projected entries, such as one bound elsewhere in the row, also falls through to
  // evaluation.
  if (clause.consume_source && variable != nullptr) {
    auto& entries = row.projected.entries;
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
      if (entry->first != variable->name) continue;
      // The value is taken before the erase, which destroys the entry and invalidates the
      // iterator, hence the return straight after. With the entry gone, the copies of the row made
      // for each element do not carry the whole list along.
      Value value = std::move(entry->second);
      entries.erase(entry);
      return value;
    }
  }
  return executor.evaluate_expression(clause.expression, row);
}

// The elements are views into `text`, so they are turned into values that own their strings before
// `text` can go away.
std::vector<Value> text_list_values(std::string_view text) {
  std::vector<Value> elements;
  for (const std::string_view element : list_text_elements(text)) elements.push_back(list_text_value(element));
  return elements;
}

// There is no trimming here: a string with a space before its [ is not a list to UNWIND and is
// bound whole as one value.
bool is_list_text(const Value& value) {
  return value.is(Kind::String) && value.as_string().starts_with('[') && value.as_string().ends_with(']');
}

// One output row of `row` binding `alias` to `value`: a copy, or `row` itself when `last`.
ResultRow bound_row(ResultRow& row, std::string_view alias, Value value, bool last) {
  // After a call with `last` set, `row` is moved from and must not be used again. For three
  // elements the row is copied twice and moved once.
  ResultRow out = last ? std::move(row) : row;
  out.projected.insert(alias, std::move(value));
  return out;
}

// Gathers the output of one UNWIND over all its input rows. It keeps references to the executor
// and the clause, which must outlive it, and one growing output, so the budget is told of the rows
// made so far and not just those of the current input row.
class Unwinder {
 public:
  Unwinder(const CypherExecutor& executor, const ast::UnwindClause& clause) : executor_(executor), clause_(clause) {}

  // Takes the row by value because its source may be moved out and its remains become the last
  // output row. A failure ends the whole UNWIND, not just this row.
  Outcome<void> unwind_row(ResultRow row) {
    auto value = unwind_source(executor_, clause_, row);
    if (!value) return std::unexpected(std::move(value.error()));
    // Null gives no rows, so the input row disappears from the result, as it does for an empty
    // list.
    if (value->is_null()) return {};
    if (value->is(Kind::List)) return emit_elements(row, value->as_list());
    if (is_list_text(*value)) return emit_elements(row, text_list_values(value->as_string()));
    if (auto room = executor_.budget->reserve_rows(output_.size(), 1, kRowsLabel); !room) {
      return std::unexpected(std::move(room.error()));
    }
    // A value that is no list acts as a list of one, so the row itself can be moved.
    output_.push_back(bound_row(row, clause_.alias, std::move(*value), true));
    return {};
  }

  // Leaves the unwinder without its rows, so it is called once, after the last unwind_row.
  std::vector<ResultRow> take_output() { return std::move(output_); }

 private:
  // Elements are values that share their payloads, so copying one is cheap.
  Outcome<void> emit_elements(ResultRow& row, std::span<const Value> elements) {
    // Both charges come before the first row is built, so a list too long for the budget fails
    // without any copying.
    if (auto work = executor_.budget->check_work(elements.size(), kCollectionLabel); !work) {
      return std::unexpected(std::move(work.error()));
    }
    if (auto room = executor_.budget->reserve_rows(output_.size(), elements.size(), kRowsLabel); !room) {
      return std::unexpected(std::move(room.error()));
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (auto passed = executor_.check_interrupt_periodic(i); !passed) return std::unexpected(passed.error());
      // The rows outweigh the elements they share: each is charged as it is made, so a long
      // list unwound is refused as its rows outgrow the budget, not only before it.
      output_.push_back(bound_row(row, clause_.alias, elements[i], i + 1 == elements.size()));
      if (auto held = executor_.budget->hold_bytes(row_bytes(output_.back()), kRowsLabel); !held) {
        return std::unexpected(std::move(held.error()));
      }
    }
    return {};
  }

  const CypherExecutor& executor_;
  const ast::UnwindClause& clause_;
  std::vector<ResultRow> output_;
};

}  // namespace

std::vector<std::string_view> list_text_elements(std::string_view text) {
  std::string_view trimmed = common::text::trim_unicode(text);
  if (trimmed.size() < 2 || !trimmed.starts_with('[') || !trimmed.ends_with(']')) return {};
  const std::string_view inner = common::text::trim_unicode(trimmed.substr(1, trimmed.size() - 2));
  std::vector<std::string_view> elements;
  if (inner.empty()) return elements;
  // The scan is in one of two states: inside a quoted run, where only a backslash or the same
  // quote matters, or outside, where brackets and commas do. For the inside "1, 'a,b', [2,3]" it
  // cuts at two commas and gives 1, 'a,b' and [2,3].
  char quote = 0;
  bool escaped = false;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (quote != 0) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (is_quote(c)) {
      quote = c;
    } else if (c == '[' || c == '{') {
      // One counter serves both kinds of bracket. A nested list is not split further: [2,3] comes
      // out as one element, which list_text_value makes a String.
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      elements.push_back(common::text::trim_unicode(inner.substr(start, i - start)));
      start = i + 1;
    }
  }
  const std::string_view last = common::text::trim_unicode(inner.substr(start));
  if (!last.empty()) elements.push_back(last);
  return elements;
}

Value list_text_value(std::string_view element) {
  // The order of the tests decides the type: integers go before floats so that "1" is an Int64 and
  // "1.5" a float, and quoted text such as '12' fails both and stays a String.
  if (element == "null") return Value();
  if (element == "true" || element == "false") return Value::boolean(element == "true");
  if (auto integer = parse_integer(element)) return Value::int64(*integer);
  if (auto number = parse_float(element)) return Value::float64(*number);
  // The size test keeps a lone quote from being both the opening and the closing one, which would
  // make the length below wrap around.
  if (element.size() >= 2 && is_quote(element.front()) && element.back() == element.front()) {
    return Value::string(std::string(element.substr(1, element.size() - 2)));
  }
  return Value::string(std::string(element));
}

// Follows the same cases as Unwinder::unwind_row, but hands back the values without building rows,
// so no rows or row bytes are charged here.
Outcome<std::vector<Value>> unwound_values(const CypherExecutor& executor, const ast::UnwindClause& clause,
                                           ResultRow& row) {
  auto value = unwind_source(executor, clause, row);
  if (!value) return std::unexpected(std::move(value.error()));
  if (value->is_null()) return std::vector<Value>{};
  std::vector<Value> elements;
  if (value->is(Kind::List)) {
    // Copied because the list belongs to `value`, which ends with this function.
    elements.assign(value->as_list().begin(), value->as_list().end());
  } else if (is_list_text(*value)) {
    elements = text_list_values(value->as_string());
  } else {
    // A single value returns early and so skips the work charge, as it does in Unwinder.
    elements.push_back(std::move(*value));
    return elements;
  }
  if (auto work = executor.budget->check_work(elements.size(), kCollectionLabel); !work) {
    return std::unexpected(std::move(work.error()));
  }
  return elements;
}

Outcome<ResultSet> CypherExecutor::execute_unwind(const ast::UnwindClause& clause, ResultSet input) const {
  if (auto passed = check_interrupt(interrupt_context()); !passed) return std::unexpected(std::move(passed.error()));
  Unwinder unwinder(*this, clause);
  for (std::size_t position = 0; position < input.rows.size(); ++position) {
    if (auto passed = check_interrupt_periodic(position); !passed) return std::unexpected(std::move(passed.error()));
    // Each input row is given up as it is unwound, so its contents can move into the output.
    if (auto done = unwinder.unwind_row(std::move(input.rows[position])); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  // The columns pass through unchanged, the alias being bound only in the rows, and a lazy_return
  // of the input is not carried over.
  return ResultSet{.rows = unwinder.take_output(), .columns = std::move(input.columns), .lazy_return = std::nullopt};
}

}  // namespace ombrel::graph::languages::cypher::executor
