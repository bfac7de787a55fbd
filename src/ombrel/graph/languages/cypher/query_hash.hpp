#pragma once
#include <cstdint>
#include <string_view>

namespace ombrel::graph::languages::cypher {

// The 64-bit key of a query text in the parse and plan caches: SipHash-1-3 with both keys
// zero over the text's bytes followed by one 0xFF byte (the hash CPython gives the same bytes
// with hash randomisation off). Texts are hashed exactly as written.
std::uint64_t hash_query(std::string_view text);

}  // namespace ombrel::graph::languages::cypher
