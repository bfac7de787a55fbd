#pragma once
#include <expected>

#include "ombrel/datatypes/codec/codec_error.hpp"
#include "ombrel/datatypes/codec/reader.hpp"
#include "ombrel/datatypes/codec/writer.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::storage {

class StringInterner;

// Per-thread slots that the portable-file save and load install around the encoding and
// decoding of records. Each scope sets its slot for the current thread and empties it again
// when it ends, whatever happened in between. Scopes of one slot do not nest.

// Keys are encoded as their names, looked up in `interner` (borrowed for the scope's life).
class SerializeInternerScope {
 public:
  explicit SerializeInternerScope(const StringInterner& interner);
  ~SerializeInternerScope();
  SerializeInternerScope(const SerializeInternerScope&) = delete;
  SerializeInternerScope& operator=(const SerializeInternerScope&) = delete;
};

// Decoded names are registered into `interner` (borrowed for the scope's life).
class DeserializeInternerScope {
 public:
  explicit DeserializeInternerScope(StringInterner& interner);
  ~DeserializeInternerScope();
  DeserializeInternerScope(const DeserializeInternerScope&) = delete;
  DeserializeInternerScope& operator=(const DeserializeInternerScope&) = delete;
};

// Node records are encoded with an empty property map.
class StripPropertiesScope {
 public:
  StripPropertiesScope();
  ~StripPropertiesScope();
  StripPropertiesScope(const StripPropertiesScope&) = delete;
  StripPropertiesScope& operator=(const StripPropertiesScope&) = delete;
};

// True while a StripPropertiesScope is alive on this thread.
bool strip_properties_active();

// Writes the key's name as a codec string. Fails when no serialize interner is installed
// ("BUG: SERIALIZE_INTERNER not set during InternedKey serialization") or the key is unknown.
[[nodiscard]] std::expected<void, datatypes::codec::CodecError> encode_key(datatypes::codec::Writer& out,
                                                                           InternedKey key);
// Reads a codec string and gives its key; registers the name in the deserialize interner when
// one is installed (a collision is the codec's custom decode failure).
datatypes::codec::WireResult<InternedKey> decode_key(datatypes::codec::Reader& in);

}  // namespace ombrel::graph::storage
