#pragma once
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace ombrel::graph::dir_graph {
struct GeometryCache;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::features::spatial {

struct Geometry;

// The total key length past which the cache stores no more geometries. Generated texts (one
// per row, say) would otherwise grow it for as long as the graph lives.
inline constexpr std::size_t kGeometryCacheKeyBytes = std::size_t{256} << 20;

// The geometry of `text` from `cache`, parsed with parse_wkt and stored on a miss (a racing
// insert of the same text replaces the entry). A parse error is returned and not stored; a
// geometry parsed once the keys hold `key_byte_limit` bytes is returned and not stored.
// Thread-safe; parsing holds no lock.
[[nodiscard]] std::expected<std::shared_ptr<const Geometry>, std::string> parse_wkt_cached(
    dir_graph::GeometryCache& cache, std::string_view text, std::size_t key_byte_limit = kGeometryCacheKeyBytes);

}  // namespace ombrel::graph::features::spatial
