#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ombrel/param/number_range.hpp"

namespace ombrel::param {

// One step from a container into its content: a member name (decoded) or an array position.
struct KeySegment {
  std::string name;
  friend bool operator==(const KeySegment&, const KeySegment&) = default;
};
struct IndexSegment {
  std::uint64_t index;
  friend bool operator==(const IndexSegment&, const IndexSegment&) = default;
};
using PathSegment = std::variant<KeySegment, IndexSegment>;

// One number literal that cannot be held exactly, with where it stands.
struct NumberFailure {
  std::vector<PathSegment> path;
  NumberRangeKind kind;
  friend bool operator==(const NumberFailure&, const NumberFailure&) = default;
};

// Walks one JSON value over raw text and records, below a prefix path, every number literal
// that a JSON reader would not hand over exactly. It builds no values. Borrows `text` for its
// lifetime; not thread-safe.
class Scanner {
 public:
  // `prefix` entries match a member of that name; the entry "[]" also matches any index.
  Scanner(std::string_view text, std::vector<std::string> prefix);

  // Scans one value at the cursor (whitespace first) and leaves the cursor after it; false
  // when the text is malformed there. The root call passes depth 0; 127 containers nest at most.
  [[nodiscard]] bool value(int depth);
  // Validates a string literal at the cursor: its bytes from quote to quote, or nothing.
  std::optional<std::string_view> string();
  // Drops the failures recorded under member `name` of the object being scanned.
  void discard_shadowed_failures(std::string_view name);
  // True when only whitespace follows the cursor.
  bool only_whitespace_left() const;

  // The recorded failures, in text order.
  const std::vector<NumberFailure>& failures() const { return failures_; }

 private:
  bool number();
  bool literal(std::string_view word);
  bool array(int depth);
  bool object(int depth);
  bool below_prefix() const;
  void examine(std::string_view literal, bool integral);
  void skip_whitespace();

  std::vector<PathSegment> path_;
  std::vector<NumberFailure> failures_;
  std::string_view text_;
  std::vector<std::string> prefix_;
  std::size_t pos_ = 0;
};

// Scans a whole request text: its failures, or nothing when the text is malformed or holds
// anything but whitespace after the value.
std::optional<std::vector<NumberFailure>> scan_number_failures(std::string_view text,
                                                               std::vector<std::string> prefix);

// The path text of a failure rooted at the prefix's end: "$", then the steps below the prefix;
// an index matched by a "[]" prefix entry keeps its "[i]" step, the prefix's names are left out.
std::string failure_path_text(const NumberFailure& failure, std::span<const std::string> prefix);

}  // namespace ombrel::param
