#include "ombrel_mcp/transport/repair.hpp"

#include <cstddef>
#include <variant>
#include <vector>

#include "common/json/error.hpp"
#include "common/json/value.hpp"

namespace ombrel_mcp::transport {
namespace {

constexpr int kMaxDepth = 127;  // the JSON reader's nesting limit
constexpr std::string_view kAnyElement = "[]";

struct ArrayElement {};
// One step of the path to the value being scanned: a decoded member name or an array element.
using RepairPathPart = std::variant<std::string, ArrayElement>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether the JSON reader refuses `literal` as beyond the finite float range; an underflow
// (1e-400) reads as zero and is no overflow.
bool overflows(std::string_view literal) {
  const auto parsed = common::json::Value::parse(literal);
  if (parsed) return false;
  const auto* syntax = std::get_if<common::json::Syntax>(&parsed.error().kind());
  return syntax != nullptr && syntax->code == common::json::SyntaxCode::kNumberOutOfRange;
}

// One pass over the text by the JSON grammar, rewriting overflowing literals inside the target
// in the output copy. Each function consumes one token or value and fails on a byte the grammar
// does not allow there.
class RepairScanner {
 public:
  RepairScanner(std::string_view text, std::span<const std::string> target)
      : output_(text), input_(text), target_(target) {}

  std::optional<std::string> run() && {
    if (!value(0)) return std::nullopt;
    skip_whitespace();
    if (position_ != input_.size()) return std::nullopt;
    return std::move(output_);
  }

 private:
  bool value(int depth) {
    skip_whitespace();
    if (position_ >= input_.size()) return false;
    switch (input_[position_]) {
      case '"': return string().has_value();
      case '[': return depth < kMaxDepth && array(depth);
      case '{': return depth < kMaxDepth && object(depth);
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

  bool array(int depth) {
    ++position_;
    skip_whitespace();
    if (consume(']')) return true;
    for (;;) {
      path_.emplace_back(ArrayElement{});
      const bool scanned = value(depth + 1);
      path_.pop_back();
      if (!scanned) return false;
      skip_whitespace();
      if (consume(']')) return true;
      if (!consume(',')) return false;
    }
  }

  bool object(int depth) {
    ++position_;
    skip_whitespace();
    if (consume('}')) return true;
    for (;;) {
      skip_whitespace();
      const auto key = string();
      if (!key) return false;
      const auto name = common::json::Value::parse(*key);
      if (!name || !name->as_string()) return false;
      skip_whitespace();
      if (!consume(':')) return false;
      path_.emplace_back(*name->as_string());
      const bool scanned = value(depth + 1);
      path_.pop_back();
      if (!scanned) return false;
      skip_whitespace();
      if (consume('}')) return true;
      if (!consume(',')) return false;
    }
  }

  // The token from its opening quote to its closing quote, both included.
  std::optional<std::string_view> string() {
    if (!consume('"')) return std::nullopt;
    const std::size_t start = position_ - 1;
    while (position_ < input_.size()) {
      const auto c = static_cast<unsigned char>(input_[position_++]);
      if (c == '"') return input_.substr(start, position_ - start);
      if (c < 0x20) return std::nullopt;
      if (c == '\\' && !escape()) return std::nullopt;
    }
    return std::nullopt;
  }

  // The rest of an escape whose backslash was consumed.
  bool escape() {
    if (position_ >= input_.size()) return false;
    const char c = input_[position_++];
    if (c != 'u') return std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos;
    for (int i = 0; i < 4; ++i, ++position_) {
      if (position_ >= input_.size() || !is_hex(input_[position_])) return false;
    }
    return true;
  }

  bool number() {
    const std::size_t start = position_;
    consume('-');
    if (!consume('0') && !digits()) return false;
    bool integral = true;
    if (consume('.')) {
      integral = false;
      if (!digits()) return false;
    }
    if (consume('e') || consume('E')) {
      integral = false;
      if (!consume('+')) consume('-');
      if (!digits()) return false;
    }
    const std::string_view literal = input_.substr(start, position_ - start);
    if (!integral && inside_target() && overflows(literal)) {
      output_[start] = '0';
      output_.replace(start + 1, literal.size() - 1, literal.size() - 1, ' ');
    }
    return true;
  }

  bool inside_target() const {
    if (path_.size() < target_.size()) return false;
    for (std::size_t i = 0; i < target_.size(); ++i) {
      const bool any_element = target_[i] == kAnyElement;
      const auto* name = std::get_if<std::string>(&path_[i]);
      if (name != nullptr ? any_element || *name != target_[i] : !any_element) return false;
    }
    return true;
  }

  // One digit at least.
  bool digits() {
    const std::size_t start = position_;
    while (position_ < input_.size() && is_digit(input_[position_])) ++position_;
    return position_ > start;
  }

  bool word(std::string_view expected) {
    if (input_.substr(position_, expected.size()) != expected) return false;
    position_ += expected.size();
    return true;
  }

  bool consume(char c) {
    if (position_ >= input_.size() || input_[position_] != c) return false;
    ++position_;
    return true;
  }

  void skip_whitespace() {
    while (position_ < input_.size()) {
      const char c = input_[position_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++position_;
    }
  }

  std::string output_;
  std::vector<RepairPathPart> path_;
  std::string_view input_;
  std::span<const std::string> target_;
  std::size_t position_ = 0;
};

}  // namespace

std::optional<std::string> repair_nonfinite_numbers(std::string_view text, std::span<const std::string> target) {
  return RepairScanner(text, target).run();
}

}  // namespace ombrel_mcp::transport
