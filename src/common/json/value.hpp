#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json/error.hpp"

namespace common::json {

enum class Layout : std::uint8_t;

// A parsed JSON value: a small document model. Numbers keep their text as written, so every
// integer and float reads back exactly; objects keep their members in text order (a name given
// twice is kept twice; see sorted()). Plain value type: a copy is independent of the original.
class Value {
 public:
  struct Null {};
  struct Number { std::string text; };  // as written: "-12", "1.5e3"
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;

  Value() = default;  // null
  static Value boolean(bool b);
  static Value string(std::string text);
  static Value number_text(std::string text);  // `text` must be a JSON number
  static Value from_u64(std::uint64_t n);
  static Value from_i64(std::int64_t n);
  static Value from_f64(double x);  // non-finite: null
  static Value array(Array elements = {});
  static Value object(Object members = {});

  bool is_null() const { return std::holds_alternative<Null>(data_); }
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const Number* as_number() const { return std::get_if<Number>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }
  Array* as_array() { return std::get_if<Array>(&data_); }
  Object* as_object() { return std::get_if<Object>(&data_); }
  // The number as an integer without fraction or exponent that fits the type; nullopt otherwise.
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  std::optional<double> as_f64() const;
  // The member named `name` (the last one when repeated), or null pointer.
  const Value* find(std::string_view name) const;

  // Parses one whole JSON text (whitespace around it allowed); faults carry their position.
  [[nodiscard]] static Result<Value> parse(std::string_view text);
  // The JSON text of this value in `layout`, members in stored order.
  std::string to_text(Layout layout) const;
  // A copy with every object's members sorted by name (byte order), at every level; of a name
  // given twice only the later member is kept.
  Value sorted() const;

 private:
  using Data = std::variant<Null, bool, Number, std::string, Array, Object>;
  explicit Value(Data data) : data_(std::move(data)) {}
  Data data_;
};

bool operator==(const Value& a, const Value& b);

}  // namespace common::json
