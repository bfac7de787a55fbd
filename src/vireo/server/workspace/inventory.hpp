#pragma once
// The workspace's record of every repository it has held, and the text of its inventory file.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/reader.hpp"
#include "vireo/server/workspace/revs_request.hpp"

namespace common::json {
class Writer;
}  // namespace common::json

namespace vireo::server::workspace {

// One repository's record. The times are format_iso texts.
struct InventoryEntry {
  std::string cloned_at;      // the last clone, or when the repository was first recorded
  std::string last_accessed;  // the last activation
  std::uint64_t access_count = 0;
  bool stale = false;  // the clone is gone from disk while its record stays
  std::optional<std::string> last_built_sha;
  std::optional<RevsRequest> last_built_revs;
  friend bool operator==(const InventoryEntry&, const InventoryEntry&) = default;
};

// The record of a repository first seen at `time`: cloned and accessed then, counted 0, not
// stale, never built.
InventoryEntry first_record(const std::string& time);

// Repository name -> record, in byte order of the names.
using Inventory = std::map<std::string, InventoryEntry>;

// Reads an entry: "cloned_at" and "last_accessed" are required, unknown keys skipped, a repeated
// key refused, null build fields absent.
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, InventoryEntry& out);
// Writes an entry's keys in their fixed order, the build fields only when present.
void write_value(common::json::Writer& out, const InventoryEntry& entry);
// A count as an integer, a list as an array of strings.
void write_value(common::json::Writer& out, const RevsRequest& revs);

// The inventory an inventory file's `text` holds; absent when the text is not UTF-8 or not one
// JSON object of entries (any entry failing fails the whole text).
std::optional<Inventory> parse_inventory(std::string_view text);

// The inventory file's text: pretty JSON with two spaces per level and a final newline. Fails
// with "failed to serialise inventory" when a name or text is not UTF-8, since the file could
// not be read back.
[[nodiscard]] std::expected<std::string, std::string> serialise_inventory(const Inventory& inventory);

}  // namespace vireo::server::workspace
