#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::graph::storage {

namespace backend {
class GraphBackend;
}

// The storage mode a graph is opened or created in.
enum class StorageMode : std::uint8_t { Memory, Mapped, Disk };

// "memory", "mapped" or "disk".
std::string_view storage_mode_name(StorageMode mode);
// Exact names, plus "default" for memory; any other text is refused with a message naming it.
[[nodiscard]] std::expected<StorageMode, std::string> parse_storage_mode(std::string_view text);
// The mode of a backend under its recording layers: a fork counts as memory.
StorageMode storage_mode_of(const backend::GraphBackend& backend);
// The refusal of converting a memory (false) or mapped (true) graph to disk mode.
std::string disk_conversion_refusal(bool source_is_mapped);
// The refusal of converting a disk-mode directory to the memory or mapped mode `target`.
std::string disk_directory_refusal(StorageMode target);

// Converts a graph's backend in place between memory and mapped storage, moving the tables
// and re-installing every column store, and sets the graph's column memory limit (0 for
// mapped, none for memory). A fork is folded first. Refuses conversions to or from disk mode
// and a backend under a write-ahead-log recording, leaving everything as it was.
[[nodiscard]] std::expected<void, std::string> convert_backend_to_mode(backend::GraphBackend& backend,
                                                                      std::optional<std::uint64_t>& column_memory_limit,
                                                                      StorageMode target);

}  // namespace ombrel::graph::storage
