#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tymbra::genre::json {

struct Member;
struct Value;
struct Null {};
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // members in input order, duplicates kept

// One JSON value of a model text.
struct Value {
  std::variant<Null, bool, double, std::string, Array, Object> data;

  const double* as_number() const { return std::get_if<double>(&data); }
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const Array* as_array() const { return std::get_if<Array>(&data); }
  const Object* as_object() const { return std::get_if<Object>(&data); }
  bool is_null() const { return std::holds_alternative<Null>(data); }
};

struct Member {
  std::string key;
  Value value;
};

// The value of the first member whose key equals `name` byte for byte; null when there is none.
// The pointer lives as long as `members`.
const Value* lookup(const Object& members, std::string_view name);

// The model-text reader: a byte position over borrowed text. Errors are message texts whose
// positions are 0-based byte offsets where the problem was found.
class Parser {
 public:
  // `text` must outlive the parser.
  explicit Parser(std::string_view text) : text_(text) {}
  // Reads one value (leading white space skipped) and leaves the position just after it.
  [[nodiscard]] std::expected<Value, std::string> parse_value();
  // Reads a string whose opening quote is at the current position.
  [[nodiscard]] std::expected<std::string, std::string> parse_string();
  void skip_white_space();
  std::size_t position() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }

 private:
  std::expected<Value, std::string> parse_nested(std::size_t depth);
  std::expected<Value, std::string> parse_array(std::size_t depth);
  std::expected<Value, std::string> parse_object(std::size_t depth);
  std::expected<Value, std::string> parse_number();
  std::expected<Value, std::string> parse_literal();
  std::expected<void, std::string> parse_escape(std::string& out);
  std::expected<void, std::string> parse_unicode_escape(std::string& out);
  std::expected<void, std::string> copy_utf8_sequence(std::string& out);
  std::size_t scan_digits();

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace tymbra::genre::json
