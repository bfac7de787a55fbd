/*
 * Turns WalFrame values into the bytes that the log readers under test expect. encode_frame
 * produces a payload: sequence number, operation count, then a variant index and the fields of
 * each operation. framed puts the length and checksum in front of it, and sidecar_bytes joins such
 * records behind a five-byte header. Damaged fixtures come from the checksum offset, from another
 * codec byte or from raw pieces passed in as they are.
 */
#pragma once
// Test-only writer of log frames: nothing in the system writes them, so fixtures are built here.
#include <cstdint>
#include <type_traits>
#include <vector>

#include "ombrel/datatypes/codec/codec.hpp"
#include "ombrel/datatypes/codec/value_codec.hpp"
#include "ombrel/graph/wal/wal_frame.hpp"
#include "ombrel/graph/wal/wal_sidecar.hpp"

namespace ombrel::graph::wal::testing {

namespace codec = datatypes::codec;

// The overloads call one another for nested values. As members of one struct they can do so
// whatever order they are declared in, because member bodies see the complete class.
struct FieldWriter {
  static void write(codec::Writer& out, const std::string& v) { out.text(v); }
  static void write(codec::Writer& out, const Value& v) { codec::encode_value(out, v); }
  static void write(codec::Writer& out, std::uint32_t v) { out.u32(v); }
  static void write(codec::Writer& out, std::uint64_t v) { out.u64(v); }
  static void write(codec::Writer& out, bool v) { out.boolean(v); }
  static void write(codec::Writer& out, float v) { out.f32(v); }
  static void write(codec::Writer& out, const codec::NodeTimeseries& v) {
    codec::WireFormat<codec::NodeTimeseries>::encode(out, v);
  }
  // An enum is written as its numeric value, so the order of its enumerators is part of the
  // format.
  template <class E>
    requires std::is_enum_v<E>
  static void write(codec::Writer& out, E v) {
    out.variant_index(static_cast<std::uint32_t>(v));
  }
  template <class T>
  static void write(codec::Writer& out, const std::optional<T>& v) {
    // The presence flag always goes out, and the value follows when there is one.
    out.option(v.has_value());
    if (v) write(out, *v);
  }
  // A pair has no length or tag, just its two halves in order.
  template <class A, class B>
  static void write(codec::Writer& out, const std::pair<A, B>& v) {
    write(out, v.first);
    write(out, v.second);
  }
  template <class T>
  static void write(codec::Writer& out, const std::vector<T>& v) {
    out.length(v.size());
    for (const auto& item : v) write(out, item);
  }
  // Catches types that list their members through fields(), and writes them in that order with
  // nothing between them.
  template <class T>
    requires requires(T& t) { t.fields(); }
  static void write(codec::Writer& out, const T& v) {
    // fields() is called on a non-const object, hence the cast. The members are only read here.
    std::apply([&out](auto&... field) { (write(out, field), ...); }, const_cast<T&>(v).fields());
  }
};

inline std::vector<std::uint8_t> encode_frame(const WalFrame& frame) {
  codec::Writer out;
  out.u64(frame.lsn);
  out.length(frame.ops.size());
  for (const auto& op : frame.ops) {
    // The tag is the position in MutationOp, so reordering its alternatives changes the bytes.
    out.variant_index(static_cast<std::uint32_t>(op.index()));
    std::visit([&out](const auto& alt) { FieldWriter::write(out, alt); }, op);
  }
  return *codec::finish_encoding(std::move(out));
}

}  // namespace ombrel::graph::wal::testing

namespace ombrel::graph::wal::testing {

inline void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Lowest byte first: 0x01000000 becomes 00 00 00 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One framed record: payload length, CRC-32 (plus `crc_delta` to damage it), payload.
inline std::vector<std::uint8_t> framed(const WalFrame& frame, std::uint32_t crc_delta = 0) {
  const auto payload = encode_frame(frame);
  std::vector<std::uint8_t> out;
  put_le32(out, static_cast<std::uint32_t>(payload.size()));
  // The sum is taken modulo 2^32, so a delta of 1 gives a wrong checksum even when the true one is
  // 0xFFFFFFFF.
  put_le32(out, crc32(payload) + crc_delta);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A sidecar: header with `codec`, then the given pieces back to back.
inline std::vector<std::uint8_t> sidecar_bytes(std::initializer_list<std::vector<std::uint8_t>> pieces,
                                               std::uint8_t codec = 7) {
  std::vector<std::uint8_t> out = {'O', 'W', 'A', 'L', codec};
  for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

}  // namespace ombrel::graph::wal::testing
