/*
 * Turns interned keys into names on encoding and back into keys on decoding, using thread-local
 * slots to reach the interner. A scope object puts a borrowed pointer or flag in its slot, and the
 * codec calls made on that thread read it. Encoding depends on the interner, since a hash cannot
 * be turned back into its name. Decoding can compute the key from the name itself, so there the
 * interner is optional.
 */
#include "ombrel/graph/storage/interner_slots.hpp"

#include "ombrel/graph/storage/string_interner.hpp"

namespace ombrel::graph::storage {
namespace {

namespace codec = datatypes::codec;

thread_local const StringInterner* tls_serialize_interner = nullptr;
thread_local StringInterner* tls_deserialize_interner = nullptr;
thread_local bool tls_strip_properties = false;

std::unexpected<codec::CodecError> encode_failure(std::string message) {
  return std::unexpected(codec::CodecError(codec::EncodeFailed{codec::kCodecName, std::move(message)}));
}

}  // namespace

SerializeInternerScope::SerializeInternerScope(const StringInterner& interner) {
  tls_serialize_interner = &interner;
}
SerializeInternerScope::~SerializeInternerScope() { tls_serialize_interner = nullptr; }

DeserializeInternerScope::DeserializeInternerScope(StringInterner& interner) {
  tls_deserialize_interner = &interner;
}
DeserializeInternerScope::~DeserializeInternerScope() { tls_deserialize_interner = nullptr; }

StripPropertiesScope::StripPropertiesScope() { tls_strip_properties = true; }
StripPropertiesScope::~StripPropertiesScope() { tls_strip_properties = false; }

bool strip_properties_active() { return tls_strip_properties; }

std::expected<void, codec::CodecError> encode_key(codec::Writer& out, InternedKey key) {
  if (tls_serialize_interner == nullptr) {
    return encode_failure("BUG: SERIALIZE_INTERNER not set during InternedKey serialization");
  }
  // The name is resolved before anything is written, so a failure here adds no bytes to `out`.
  const auto name = tls_serialize_interner->try_resolve(key);
  if (!name) return encode_failure(key_not_found_message(key, tls_serialize_interner->size()));
  out.text(*name);
  return {};
}

codec::WireResult<InternedKey> decode_key(codec::Reader& in) {
  auto name = in.text();
  if (!name) return std::unexpected(name.error());
  const InternedKey key = InternedKey::from_name(*name);
  // Without an interner the key is still returned, but its name is recorded nowhere by this call.
  if (tls_deserialize_interner != nullptr && !tls_deserialize_interner->try_register(key, *name)) {
    return std::unexpected(codec::WireError::kDeserialize);
  }
  return key;
}

}  // namespace ombrel::graph::storage
