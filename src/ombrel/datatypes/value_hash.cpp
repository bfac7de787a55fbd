/*
 * Turns a value into a sequence of writes on a hasher. The feed templates are shared by FastHasher
 * and SipHasher13, so both receive the same sequence. feed writes the kind and feed_payload the
 * content, coming back to feed for nested values. Whatever operator== treats as equal must be
 * written identically here, or hash maps would miss keys they hold.
 */
#include "ombrel/datatypes/value_hash.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

namespace ombrel::datatypes {
namespace {

constexpr std::uint64_t kCanonicalNan = 0x7ff8000000000000ULL;

// NaNs can carry different bits, and -0.0 and 0.0 differ in the sign bit, yet value equality
// treats them as equal. Both zeros pass the comparison with 0.0 and give 0.
std::uint64_t canonical_bits(double f) {
  if (std::isnan(f)) return kCanonicalNan;
  if (f == 0.0) return 0;
  return std::bit_cast<std::uint64_t>(f);
}

// The closing 0xFF marks where a text ends, so the labels "ab", "c" and "a", "bc" feed different
// sequences.
template <class H>
void feed_text(H& h, std::string_view text) {
  h.write_bytes(text);
  h.write_u8(0xFF);
}

template <class H>
void feed(H& h, const Value& v);

// Pairs are fed in the map's own order, which suits operator==, as that also compares them
// position by position.
template <class H>
void feed_props(H& h, const PropMap& map) {
  h.write_usize(map.size());
  for (const auto& [name, value] : map) {
    feed_text(h, name);
    feed(h, value);
  }
}

template <class H>
void feed_node(H& h, const NodeValue& node) {
  h.write_u32(node.id);
  h.write_usize(node.labels.size());
  for (const std::string& label : node.labels) feed_text(h, label);
  feed_props(h, node.properties);
}

template <class H>
void feed_rel(H& h, const RelValue& rel) {
  h.write_u32(rel.id);
  h.write_u32(rel.start_id);
  h.write_u32(rel.end_id);
  feed_text(h, rel.rel_type);
  feed_props(h, rel.properties);
}

template <class H>
void feed_path(H& h, const PathValue& path) {
  h.write_usize(path.nodes.size());
  for (const NodeValue& node : path.nodes) feed_node(h, node);
  h.write_usize(path.rels.size());
  for (const RelValue& rel : path.rels) feed_rel(h, rel);
}

// The count keeps nestings apart: [[1], 2] writes counts 2 and 1 where [[1, 2]] writes 1 and 2.
template <class H>
void feed_list(H& h, std::span<const Value> values) {
  h.write_usize(values.size());
  for (const Value& v : values) feed(h, v);
}

template <class H>
void feed_payload(H& h, const Value& v) {
  switch (v.kind()) {
    case Kind::UniqueId: h.write_u32(v.as_unique_id()); break;
    case Kind::Int64: h.write_u64(static_cast<std::uint64_t>(v.as_int64())); break;
    case Kind::Float64: h.write_u64(canonical_bits(v.as_float64())); break;
    case Kind::String: feed_text(h, v.as_string()); break;
    case Kind::Boolean: h.write_u8(v.as_boolean() ? 1 : 0); break;
    case Kind::DateTime:
      h.write_u32(static_cast<std::uint32_t>(v.as_date_time().days_since_epoch()));
      break;
    case Kind::Point:
      h.write_u64(canonical_bits(v.as_point().lat));
      h.write_u64(canonical_bits(v.as_point().lon));
      break;
    case Kind::Null: h.write_u32(0); break;
    case Kind::NodeRef: h.write_u32(v.as_node_ref()); break;
    case Kind::Duration:
      h.write_u32(static_cast<std::uint32_t>(v.as_duration().months));
      h.write_u32(static_cast<std::uint32_t>(v.as_duration().days));
      h.write_u64(static_cast<std::uint64_t>(v.as_duration().seconds));
      break;
    case Kind::Node: feed_node(h, v.as_node()); break;
    case Kind::Relationship: feed_rel(h, v.as_relationship()); break;
    case Kind::Path: feed_path(h, v.as_path()); break;
    case Kind::List: feed_list(h, v.as_list()); break;
    case Kind::Map: feed_props(h, v.as_map()); break;
    case Kind::Timestamp: {
      const Timestamp ts = v.as_timestamp();
      h.write_u32(static_cast<std::uint32_t>(ts.date.days_since_epoch()));
      h.write_u32(ts.seconds);
      h.write_u32(ts.nanos);
      break;
    }
  }
}

// The kind goes first because payloads can coincide: UniqueId 7 and NodeRef 7 both write the
// 32-bit word 7.
template <class H>
void feed(H& h, const Value& v) {
  h.write_usize(static_cast<std::size_t>(v.kind()));
  feed_payload(h, v);
}

// Assembles up to 8 bytes with the first one lowest, whatever the machine's byte order: 01 02
// gives 0x0201. The cast to unsigned char stops bytes from 0x80 up from spreading sign bits over
// the word.
std::uint64_t load_le(const char* p, std::size_t n) {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return w;
}

// Each thread seeds its own generator once, so draws need no lock.
std::uint64_t random_word() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator();
}

}  // namespace

void FastHasher::write_bytes(std::string_view bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) add(load_le(bytes.data() + i, 8));
  // The tail goes in as one zero-padded word: 11 bytes make a word of 8 and a word of 3.
  if (i < bytes.size()) add(load_le(bytes.data() + i, bytes.size() - i));
}

void hash_value(FastHasher& hasher, const Value& value) { feed(hasher, value); }
void hash_value(SipHasher13& hasher, const Value& value) { feed(hasher, value); }
void hash_values(FastHasher& hasher, std::span<const Value> values) { feed_list(hasher, values); }
void hash_values(SipHasher13& hasher, std::span<const Value> values) { feed_list(hasher, values); }

// Copies of the functor keep the same two words and so agree on hashes; separately made functors
// generally do not.
KeyedValueHash::KeyedValueHash() : k0_(random_word()), k1_(random_word()) {}

std::size_t KeyedValueHash::operator()(const Value& value) const {
  SipHasher13 h(k0_, k1_);
  hash_value(h, value);
  return h.finish();
}

}  // namespace ombrel::datatypes
