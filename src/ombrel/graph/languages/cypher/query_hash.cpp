/*
 * Feeds a query text and one closing byte through a fresh hasher, so equal texts give equal keys.
 */
#include "ombrel/graph/languages/cypher/query_hash.hpp"

#include "ombrel/datatypes/value_hash.hpp"

namespace ombrel::graph::languages::cypher {

std::uint64_t hash_query(std::string_view text) {
  datatypes::SipHasher13 hasher(0, 0);
  hasher.write_bytes(text);
  hasher.write_u8(0xFF);
  return hasher.finish();
}

}  // namespace ombrel::graph::languages::cypher
