/*
 * Converts the inventory map to JSON text and back. parse_inventory and serialise_inventory work
 * on the whole file's text, while the read_value and write_value overloads handle one record or
 * one build request within it. Both directions test for UTF-8 before any JSON work, so a text that
 * could not be read back is refused before it is written.
 */
#include "vireo/server/workspace/inventory.hpp"

#include <algorithm>

#include "common/json/decode.hpp"
#include "common/json/writer.hpp"
#include "common/text/utf8.hpp"

namespace vireo::server::workspace {
namespace {

using common::text::is_valid_utf8;

bool entry_is_utf8(const InventoryEntry& entry) {
  if (!is_valid_utf8(entry.cloned_at) || !is_valid_utf8(entry.last_accessed)) return false;
  if (entry.last_built_sha && !is_valid_utf8(*entry.last_built_sha)) return false;
  // Only the list form of a build request carries text; an absent request or a count leaves the
  // pointer null and passes.
  const auto* list = entry.last_built_revs ? std::get_if<RevsList>(&*entry.last_built_revs) : nullptr;
  return list == nullptr || std::ranges::all_of(list->revisions, [](const auto& rev) { return is_valid_utf8(rev); });
}

}  // namespace

InventoryEntry first_record(const std::string& time) {
  InventoryEntry entry;
  entry.cloned_at = time;
  entry.last_accessed = time;
  return entry;
}

common::json::Status read_value(common::json::Reader& in, InventoryEntry& out) {
  return common::json::Fields("InventoryEntry")
      .required("cloned_at", out.cloned_at)
      .required("last_accessed", out.last_accessed)
      .defaulted("access_count", out.access_count)
      .defaulted("stale", out.stale)
      .optional("last_built_sha", out.last_built_sha)
      .optional("last_built_revs", out.last_built_revs)
      .read(in);
}

void write_value(common::json::Writer& out, const InventoryEntry& entry) {
  out.begin_object();
  out.member("cloned_at", entry.cloned_at);
  out.member("last_accessed", entry.last_accessed);
  out.member("access_count", entry.access_count);
  out.member("stale", entry.stale);
  out.member_if_present("last_built_sha", entry.last_built_sha);
  out.member_if_present("last_built_revs", entry.last_built_revs);
  out.end_object();
}

void write_value(common::json::Writer& out, const RevsRequest& revs) {
  if (const auto* count = std::get_if<RevsCount>(&revs)) {
    out.u64(count->count);
    return;
  }
  // With the count ruled out, std::get relies on the list being the one other alternative; any
  // further one would throw std::bad_variant_access here.
  common::json::write_value(out, std::get<RevsList>(revs).revisions);
}

std::optional<Inventory> parse_inventory(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto inventory = common::json::decode<Inventory>(text);
  if (!inventory) return std::nullopt;
  return std::move(*inventory);
}

std::expected<std::string, std::string> serialise_inventory(const Inventory& inventory) {
  // The whole map is checked before encoding starts, so one bad record refuses the entire text
  // instead of being dropped from it.
  for (const auto& [name, entry] : inventory) {
    if (!is_valid_utf8(name) || !entry_is_utf8(entry)) {
      return std::unexpected(std::string("failed to serialise inventory"));
    }
  }
  return common::json::encode(inventory, common::json::Layout::kPretty) + "\n";
}

}  // namespace vireo::server::workspace
