/*
 * Turns three interned keys and a count into a row of names, resolving source, connection and
 * target in that order. The first key that fails ends the call with its error, so no half-filled
 * row gets out.
 */
#include "ombrel/graph/dir_graph/connectivity_triple.hpp"

#include "ombrel/graph/storage/string_interner.hpp"

namespace ombrel::graph::dir_graph {

std::expected<ConnectivityTriple, datatypes::OmError> connectivity_triple(const storage::StringInterner& names,
                                                                         storage::InternedKey src,
                                                                         storage::InternedKey conn,
                                                                         storage::InternedKey tgt, std::uint64_t count) {
  ConnectivityTriple row{{}, {}, {}, count};
  const std::pair<storage::InternedKey, std::string*> fields[] = {{src, &row.src}, {conn, &row.conn}, {tgt, &row.tgt}};
  for (const auto& [key, name] : fields) {
    auto resolved = names.resolve(key);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    // Copies the text, so the row does not depend on the interner's lifetime.
    name->assign(*resolved);
  }
  return row;
}

}  // namespace ombrel::graph::dir_graph
