/*
 * Looks a text up under a shared lock, parses it on a miss, and takes the exclusive lock only to
 * store the result.
 */
#include "ombrel/graph/features/spatial/geometry_cache.hpp"

#include <mutex>
#include <shared_mutex>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/features/spatial/wkt_reader.hpp"

namespace ombrel::graph::features::spatial {

std::expected<std::shared_ptr<const Geometry>, std::string> parse_wkt_cached(dir_graph::GeometryCache& cache,
                                                                             std::string_view text,
                                                                             std::size_t key_byte_limit) {
  {
    // The enclosing block releases this lock before the exclusive one is requested; a thread
    // holding both on one mutex would deadlock.
    std::shared_lock lock(cache.mutex);
    if (const auto hit = cache.entries.find(text); hit != cache.entries.end()) return hit->second;
  }
  auto parsed = parse_wkt(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto geometry = std::make_shared<const Geometry>(std::move(*parsed));
  std::unique_lock lock(cache.mutex);
  // Another thread may have stored the text during the parse, so the lookup is repeated. key_bytes
  // stays as it is on a replacement, because that key is already counted.
  if (const auto entry = cache.entries.find(text); entry != cache.entries.end()) {
    entry->second = geometry;
  } else if (cache.key_bytes + text.size() <= key_byte_limit) {
    // With a limit of 100 and 90 bytes held, a text of 10 is stored and one of 11 is not.
    cache.entries.emplace(std::string(text), geometry);
    cache.key_bytes += text.size();
  }
  return geometry;
}

}  // namespace ombrel::graph::features::spatial
