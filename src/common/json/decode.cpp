/*
 * Reads a JSON record into the destinations a Fields table borrows. read() picks the object or
 * array form; the object form matches members by name in whatever order they arrive, the array
 * form by declaration order. Both hand each value to the field's stored reader and stop at the
 * first fault, so destinations filled before it keep their new values.
 */
#include "common/json/decode.hpp"

#include <optional>

#include <fmt/format.h>

#include "common/json/detail/names.hpp"
#include "common/json/writer.hpp"

namespace common::json {

JsonError untagged_mismatch(std::string_view enum_name) {
  return JsonError{Custom{fmt::format("data did not match any variant of untagged enum {}", enum_name)}};
}

Status read_value(Reader& in, Value& out) {
  auto value = in.read_any();
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

namespace detail {
std::string tuple_expectation(std::size_t size) { return fmt::format("a tuple of size {}", size); }
std::string sorted_compact_text(const Value& value) { return value.sorted().to_text(Layout::kCompact); }
void read_as_value(Reader& in, IntegralFloats integral) {
  // The text here was rendered from a parsed value, so a line and column would point into text the
  // caller never wrote.
  in.set_positions(false);
  in.set_integral_floats(integral == IntegralFloats::kAsIntegers);
}
}  // namespace detail

std::string Fields::expectation() const { return fmt::format("struct {}", struct_name_); }

Status Fields::read(Reader& in) {
  // Anything but an array, and an array too after object_only(), goes to read_object, whose
  // begin_object is given the expected struct name.
  if (positional_ && in.peek() == '[') return read_positional(in);
  return read_object(in);
}

Status Fields::read_object(Reader& in) {
  if (auto begun = in.begin_object(expectation()); !begun) return begun;
  if (auto members = read_members(in); !members) return std::unexpected(in.fix_in_object(std::move(members.error())));
  if (auto end = in.end_object(); !end) return std::unexpected(in.fix(std::move(end.error())));
  return {};
}

Status Fields::read_members(Reader& in) {
  std::vector<bool> seen(fields_.size(), false);
  for (;;) {
    auto key = in.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    if (auto member = member_of_object(in, **key, seen); !member) return member;
  }
  // Runs only after the object's last member, so a member's own fault is reported before a missing
  // field.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (!seen[i] && fields_[i].presence == Presence::kRequired) {
      return std::unexpected(JsonError{MissingField{std::string(fields_[i].name)}});
    }
  }
  return {};
}

Status Fields::member_of_object(Reader& in, std::string_view key, std::vector<bool>& seen) {
  std::size_t i = 0;
  while (i < fields_.size() && fields_[i].name != key) ++i;
  // Unknown names are not tracked in seen, so under kSkip a repeated one is skipped each time.
  if (i == fields_.size()) {
    if (unknown_ == Unknown::kRefuse) {
      std::vector<std::string_view> names;
      for (const auto& field : fields_) names.push_back(field.name);
      return std::unexpected(JsonError{UnknownField{std::string(key), detail::one_of(names)}});
    }
    // next_key leaves the colon unread, so it must be consumed before the value is skipped.
    if (auto colon = in.read_colon(); !colon) return colon;
    return in.skip_value();
  }
  if (seen[i]) return std::unexpected(JsonError{DuplicateField{std::string(key)}});
  seen[i] = true;
  if (auto colon = in.read_colon(); !colon) return colon;
  return fields_[i].read(in, fields_[i].dest);
}

Status Fields::read_positional(Reader& in) {
  if (auto begun = in.begin_list(expectation()); !begun) return begun;
  if (auto elements = read_elements(in); !elements) return std::unexpected(in.fix_in_list(std::move(elements.error())));
  if (auto end = in.end_list(); !end) return std::unexpected(in.fix(std::move(end.error())));
  return {};
}

Status Fields::read_elements(Reader& in) {
  std::optional<std::size_t> found;  // the number of elements, once the list has ended
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    bool more = false;
    if (!found) {
      auto next = in.next_element();
      if (!next) return std::unexpected(std::move(next.error()));
      more = *next;
    }
    if (more) {
      if (auto read = fields_[i].read(in, fields_[i].dest); !read) return read;
      continue;
    }
    // Keeps the index where the list first ended, and next_element is not called again after that.
    // With fields a required, b defaulted and c required, a list of one element sets found to 1 at
    // b, passes b, then fails at c with length 1, not 2.
    found = found.value_or(i);
    if (fields_[i].presence != Presence::kDefaulted) {
      const std::string expected = fmt::format("{} with {} elements", expectation(), fields_.size());
      return std::unexpected(JsonError{InvalidLength{*found, expected}});
    }
  }
  return {};
}

}  // namespace common::json
