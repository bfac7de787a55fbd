/*
 * Decodes the payload of a log frame: a sequence number, an operation count, then the operations,
 * each led by its variant index. One set of templates serves two modes: with Keep the operations
 * are built, without it the same bytes are read and checked but the operations are dropped.
 * FieldReader picks an overload by field type and recurses through optionals, pairs, lists and
 * structs. The first failed read ends the whole decode. Both modes must make the same reads in the
 * same order, or a frame could pass the check and then fail to decode.
 */
#include "ombrel/graph/wal/wal_frame.hpp"

#include <type_traits>
#include <utility>

#include "ombrel/datatypes/codec/detail/read_or_return.hpp"
#include "ombrel/datatypes/codec/value_codec.hpp"

namespace ombrel::datatypes::codec {
namespace {

using graph::wal::MutationOp;
using Done = WireResult<void>;

// Reads each field type of the log operations; the members see each other in any order.
// Without Keep, texts are only checked and list elements are read into one scratch element, so
// checking a frame allocates nothing for its texts and lists.
template <bool Keep>
struct FieldReader {
  static Done read(Reader& in, std::string& out) {
    // The text is read in both modes, so a bad one is refused either way; Keep decides only
    // whether it is copied.
    OMBREL_READ(text, in.text());
    if constexpr (Keep) out.assign(*text);
    return {};
  }
  static Done read(Reader& in, Value& out) {
    // Decoded in full even without Keep, so checking a frame that holds values may still allocate.
    OMBREL_READ(value, decode_value(in));
    out = std::move(*value);
    return {};
  }
  static Done read(Reader& in, std::uint32_t& out) {
    OMBREL_READ(value, in.u32());
    out = *value;
    return {};
  }
  static Done read(Reader& in, std::uint64_t& out) {
    OMBREL_READ(value, in.u64());
    out = *value;
    return {};
  }
  static Done read(Reader& in, bool& out) {
    OMBREL_READ(value, in.boolean());
    out = *value;
    return {};
  }
  static Done read(Reader& in, float& out) {
    OMBREL_READ(value, in.f32());
    out = *value;
    return {};
  }
  static Done read(Reader& in, NodeTimeseries& out) {
    OMBREL_READ(value, WireFormat<NodeTimeseries>::decode(in));
    out = std::move(*value);
    return {};
  }
  template <class E>
    requires std::is_enum_v<E>
  static Done read(Reader& in, E& out) {
    OMBREL_READ(index, in.variant_index());
    // The index comes from the input, so it is bounded before the cast. If enum_count gives 3,
    // index 2 is accepted and index 3 is refused.
    if (*index >= graph::wal::enum_count(E{})) return std::unexpected(WireError::kDeserialize);
    out = static_cast<E>(*index);
    return {};
  }
  template <class T>
  static Done read(Reader& in, std::optional<T>& out) {
    OMBREL_READ(present, in.option());
    if (!*present) return {};
    return read(in, out.emplace());
  }
  template <class A, class B>
  static Done read(Reader& in, std::pair<A, B>& out) {
    if (auto first = read(in, out.first); !first) return first;
    return read(in, out.second);
  }
  template <class T>
  static Done read(Reader& in, std::vector<T>& out) {
    OMBREL_READ(count, in.length());
    if constexpr (!Keep) {
      // One element is overwritten again and again, so a long list costs no memory per element and
      // `out` stays empty.
      T scratch{};
      for (std::uint64_t i = 0; i < *count; ++i) {
        if (auto item = read(in, scratch); !item) return item;
      }
      return {};
    }
    // The count is not yet backed by any bytes read, so it is passed through reserve_count rather
    // than reserved directly; the list still grows past the reservation if the elements are really
    // there.
    out.reserve(in.reserve_count(*count, sizeof(T)));
    for (std::uint64_t i = 0; i < *count; ++i) {
      if (auto item = read(in, out.emplace_back()); !item) return item;
    }
    return {};
  }
  template <class T>
    requires requires(T& t) { t.fields(); }
  static Done read(Reader& in, T& out) {
    return std::apply([&in](auto&... field) {
      // The order of fields() is the order on the wire. The fold stops at the first field that
      // fails and leaves that error in `done`; fields after it are not read.
      Done done;
      ((done = read(in, field)) && ...);
      return done;
    }, out.fields());
  }
};

// The operation when kept; a checked one is only read.
template <bool Keep>
using Decoded = std::conditional_t<Keep, WireResult<MutationOp>, Done>;

template <bool Keep, class Op>
Decoded<Keep> decode_op(Reader& in) {
  // Both modes need an operation to read into. Without Keep it is a scratch object that is dropped
  // on return, with its texts and lists left empty.
  Op op;
  if (auto done = FieldReader<Keep>::read(in, op); !done) return std::unexpected(done.error());
  if constexpr (Keep) return MutationOp(std::move(op));
  else return {};
}

template <bool Keep, std::size_t... I>
Decoded<Keep> decode_alternative(Reader& in, std::uint32_t index, std::index_sequence<I...>) {
  static_assert(((std::variant_alternative_t<I, MutationOp>::kVariantIndex == I) && ...));
  using Decode = Decoded<Keep> (*)(Reader&);
  static constexpr Decode kDecoders[] = {&decode_op<Keep, std::variant_alternative_t<I, MutationOp>>...};
  if (index >= sizeof...(I)) return std::unexpected(WireError::kDeserialize);
  return kDecoders[index](in);
}

template <bool Keep>
Decoded<Keep> decode_mutation_op(Reader& in) {
  OMBREL_READ(index, in.variant_index());
  return decode_alternative<Keep>(in, *index, std::make_index_sequence<std::variant_size_v<MutationOp>>());
}

}  // namespace

WireResult<graph::wal::WalFrame> WireFormat<graph::wal::WalFrame>::decode(Reader& in) {
  graph::wal::WalFrame frame;
  OMBREL_READ(lsn, in.u64());
  OMBREL_READ(count, in.length());
  frame.lsn = *lsn;
  frame.ops.reserve(in.reserve_count(*count, sizeof(MutationOp)));
  for (std::uint64_t i = 0; i < *count; ++i) {
    OMBREL_READ(op, decode_mutation_op<true>(in));
    frame.ops.push_back(std::move(*op));
  }
  return frame;
}

// Mirrors the reads of the WalFrame decode above; a change to the frame layout has to be made in
// both.
WireResult<graph::wal::CheckedFrame> WireFormat<graph::wal::CheckedFrame>::decode(Reader& in) {
  OMBREL_READ(lsn, in.u64());
  OMBREL_READ(count, in.length());
  for (std::uint64_t i = 0; i < *count; ++i) {
    if (auto op = decode_mutation_op<false>(in); !op) return std::unexpected(op.error());
  }
  return graph::wal::CheckedFrame{*lsn};
}

}  // namespace ombrel::datatypes::codec

namespace ombrel::graph::wal {

std::expected<WalFrame, datatypes::codec::CodecError> decode_frame_payload(std::span<const std::uint8_t> payload) {
  return datatypes::codec::decode_exact_with<WalFrame>(payload, payload.size(),
                                                       {kMaxFramePayload, payload.size()});
}

// Passes the same limits as decode_frame_payload, so that a size refused by one is refused by the
// other.
std::expected<CheckedFrame, datatypes::codec::CodecError> check_frame_payload(std::span<const std::uint8_t> payload) {
  return datatypes::codec::decode_exact_with<CheckedFrame>(payload, payload.size(),
                                                           {kMaxFramePayload, payload.size()});
}

}  // namespace ombrel::graph::wal
