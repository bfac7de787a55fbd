#include "ombrel/datatypes/membership.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "ombrel/datatypes/detail/debug_record.hpp"
#include "ombrel/datatypes/detail/value_kinds.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/datatypes/value_hash.hpp"

namespace ombrel::datatypes {
namespace {

using detail::wrapped_inner;

constexpr double kExactLimit = 9007199254740992.0;  // 2^53
constexpr std::int64_t kExactIntLimit = std::int64_t{1} << 53;

ScalarKey timestamp_key(const Timestamp& ts) {
  return ScalarKey{ScalarKey::Tag::Timestamp, ts.date.days_since_epoch(),
                   std::uint64_t{ts.seconds} << 32 | ts.nanos};
}

std::optional<ScalarKey> float_key(double f) {
  if (std::isnan(f)) return std::nullopt;
  if (std::fabs(f) < kExactLimit && std::trunc(f) == f) {
    return ScalarKey{ScalarKey::Tag::Int, static_cast<std::int64_t>(f), 0};
  }
  return ScalarKey{ScalarKey::Tag::Float, std::bit_cast<std::int64_t>(f), 0};
}

// Integers and floats this large may equal each other without sharing a key.
bool beyond_exact_keys(const Value& v) {
  if (v.is(Kind::Int64)) return v.as_int64() >= kExactIntLimit || v.as_int64() <= -kExactIntLimit;
  return v.is(Kind::Float64) && std::fabs(v.as_float64()) >= kExactLimit;
}

// The first True decides; otherwise Unknown when some comparison was Unknown.
Truth any_equal(const Value& value, std::span<const Value> members) {
  bool unknown = false;
  for (const Value& member : members) {
    const Truth t = predicate_values_equal(value, member);
    if (t == Truth::True) return Truth::True;
    unknown = unknown || t == Truth::Unknown;
  }
  return unknown ? Truth::Unknown : Truth::False;
}

void add_member(MembershipIndex& index, const Value& member) {
  if (const auto key = scalar_key(member)) {
    index.scalars.insert(*key);
    if (beyond_exact_keys(member)) index.residual.push_back(member);
  } else if (member.is(Kind::String)) {
    index.strings.emplace(member.as_string());
    if (const auto inner = wrapped_inner(member.as_string())) index.strings.emplace(*inner);
  } else if (!member.is_null() && !member.is(Kind::Float64)) {
    index.residual.push_back(member);  // a NaN float is equal to nothing and is dropped
  }
}

bool linear_matches(const Value& value, std::span<const Value> members) {
  if (value.is_null()) return false;
  return std::any_of(members.begin(), members.end(), [&](const Value& member) {
    if (member.is_null()) return false;
    const bool structural = (value.is(Kind::Map) && member.is(Kind::Map)) ||
                            (value.is(Kind::List) && member.is(Kind::List));
    if (structural) return predicate_values_equal(value, member) == Truth::True;
    return scalar_values_equal(value, member);
  });
}

std::string values_debug(std::span<const Value> values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_string(values[i]);
  }
  return out + "]";
}

}  // namespace

std::optional<ScalarKey> scalar_key(const Value& v) {
  switch (v.kind()) {
    case Kind::UniqueId: return ScalarKey{ScalarKey::Tag::Int, v.as_unique_id(), 0};
    case Kind::Int64: return ScalarKey{ScalarKey::Tag::Int, v.as_int64(), 0};
    case Kind::Float64: return float_key(v.as_float64());
    case Kind::Boolean: return ScalarKey{ScalarKey::Tag::Bool, v.as_boolean() ? 1 : 0, 0};
    case Kind::DateTime: return timestamp_key(Timestamp{v.as_date_time(), 0, 0});
    case Kind::Timestamp: return timestamp_key(v.as_timestamp());
    default: return std::nullopt;
  }
}

std::string ScalarKey::debug() const {
  switch (tag) {
    case Tag::Int: return fmt::format("Int({})", word);
    case Tag::Float: return fmt::format("Float({})", static_cast<std::uint64_t>(word));
    case Tag::Bool: return fmt::format("Bool({})", word != 0);
    case Tag::Timestamp: {
      const Timestamp ts{*Date::from_days(word), static_cast<std::uint32_t>(time >> 32),
                         static_cast<std::uint32_t>(time)};
      return fmt::format("Timestamp({})", format_timestamp(ts, "%Y-%m-%dT%H:%M:%S%.f"));
    }
  }
  return {};
}

std::size_t ScalarKeyHash::operator()(const ScalarKey& key) const {
  FastHasher h;
  h.write_u8(static_cast<std::uint8_t>(key.tag));
  h.write_u64(static_cast<std::uint64_t>(key.word));
  h.write_u64(key.time);
  return h.finish();
}

std::size_t TextHash::operator()(std::string_view text) const {
  FastHasher h;
  h.write_bytes(text);
  return h.finish();
}

Truth MembershipIndex::kleene_contains(const Value& value) const {
  if (const auto key = scalar_key(value); key && !scalars.empty() && scalars.contains(*key)) {
    return Truth::True;
  }
  if (value.is(Kind::String)) {
    if (strings.contains(value.as_string())) return Truth::True;
    const auto inner = wrapped_inner(value.as_string());
    if (inner && strings.contains(*inner)) return Truth::True;
  }
  if (residual.empty()) return Truth::False;
  if (value.is_null()) return Truth::Unknown;
  return any_equal(value, residual);
}

std::string MembershipIndex::debug() const {
  std::vector<std::string> keys;
  for (const ScalarKey& key : scalars) keys.push_back(key.debug());
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> texts(strings.begin(), strings.end());
  std::sort(texts.begin(), texts.end());
  return detail::debug_record("MembershipIndex",
                              {{"scalars", fmt::format("{{{}}}", fmt::join(keys, ", "))},
                               {"strings", detail::debug_texts(texts)},
                               {"residual", values_debug(residual)}});
}

MembershipSet::MembershipSet(std::vector<Value> members) : values(std::move(members)) {
  has_null = std::any_of(values.begin(), values.end(), [](const Value& v) { return v.is_null(); });
  if (values.size() < kIndexThreshold) return;
  auto built = std::make_shared<MembershipIndex>();
  built->scalars.reserve(values.size());
  for (const Value& member : values) add_member(*built, member);
  index = std::move(built);
}

bool MembershipSet::matches(const Value& value) const {
  if (index) return index->kleene_contains(value) == Truth::True;
  return linear_matches(value, values);
}

Truth MembershipSet::kleene_in(const Value& value) const {
  if (value.is_null()) return Truth::Unknown;
  if (values.empty()) return Truth::False;
  const Truth found = index ? index->kleene_contains(value) : any_equal(value, values);
  if (found != Truth::True && has_null) return Truth::Unknown;
  return found;
}

std::string MembershipSet::debug() const {
  return detail::debug_record("MembershipSet",
                              {{"values", values_debug(values)},
                               {"has_null", has_null ? "true" : "false"},
                               {"index", index ? fmt::format("Some({})", index->debug()) : "None"}});
}

Truth kleene_contains_linear(const Value& value, std::span<const Value> members) {
  if (members.empty()) return Truth::False;
  if (value.is_null()) return Truth::Unknown;
  return any_equal(value, members);
}

}  // namespace ombrel::datatypes
