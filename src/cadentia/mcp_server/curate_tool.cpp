#include "cadentia/mcp_server/curate_tool.hpp"

#include <expected>
#include <utility>

#include "cadentia/curation/select/curate_playlist.hpp"
#include "cadentia/curation/types/json_value_form.hpp"
#include "cadentia/curation/types/policy_resolution.hpp"
#include "cadentia/playlist/entries.hpp"
#include "cadentia/playlist/store.hpp"

namespace cadentia::mcp_server {
namespace {

using common::json::Value;
using error::CadentiaError;
using ombrel_mcp::extensions::DomainGraphContext;
using Curated = std::expected<CurateResult, CadentiaError>;

// The stored playlist's slug and file paths, or the fault of a path that is not text.
ResultValue stored_value(const playlist::StoredPlaylist& stored) {
  auto m3u8 = path_value(stored.m3u8_path);
  if (!m3u8) return m3u8;
  auto meta = path_value(stored.meta_path);
  if (!meta) return meta;
  return Value::object(
      {{"m3u8_path", std::move(*m3u8)}, {"meta_path", std::move(*meta)}, {"slug", Value::string(stored.slug)}});
}

// Why `curated` may not be stored, checked in this order; none when it may.
std::optional<std::string_view> store_refusal(const curation::types::CuratedPlaylist& curated) {
  if (!curated.exportable) return kNotExportable;
  if (!curated.audit.passed) return kAuditFailed;
  return std::nullopt;
}

// Saves `curated` under `store` with the provenance of the graph in `context`.
std::expected<playlist::StoredPlaylist, CadentiaError> store_curated(const DomainGraphContext& context,
                                                                     const StoreRequest& store,
                                                                     const curation::types::CuratedPlaylist& curated) {
  if (!context.persistence_path) {
    return std::unexpected(
        CadentiaError{error::Config{"active MCP graph has no persistence path for playlist provenance"}});
  }
  if (auto named = playlist::check_playlist_name(store.name); !named) return std::unexpected(std::move(named.error()));
  // Every Track the builder writes carries its source_root, so no fallback root is needed.
  const auto entries = playlist::entries_from_graph(context.graph, {}, curated.track_ids);
  if (!entries) return std::unexpected(entries.error());
  const auto dir = configured_playlist_dir();
  if (!dir) return std::unexpected(dir.error());
  return playlist::save_curated_playlist(*dir, store.name, store.description, curated, *entries,
                                         *context.persistence_path);
}

Curated curate_in(const DomainGraphContext& context, const CurateArgs& args) {
  auto policy = curation::types::resolve_policy(args.brief, std::nullopt, args.policy);
  if (!policy) return std::unexpected(std::move(policy.error()));
  auto curated = curation::select::curate_playlist(context.graph, args.brief, *policy);
  if (!curated) return std::unexpected(std::move(curated.error()));
  CurateResult result{std::move(*curated)};
  if (!args.store) return result;
  // Storage was asked for: say so when it is skipped, rather than answer as if it happened.
  result.store_skipped = store_refusal(result.curated);
  if (result.store_skipped) return result;
  auto stored = store_curated(context, *args.store, result.curated);
  if (!stored) return std::unexpected(std::move(stored.error()));
  result.stored = std::move(*stored);
  return result;
}

}  // namespace

ResultValue result_value(const CurateResult& result) {
  Value stored;
  if (result.stored) {
    auto value = stored_value(*result.stored);
    if (!value) return value;
    stored = std::move(*value);
  }
  Value::Object members;
  members.emplace_back("curated", curation::types::to_json_value(result.curated));
  members.emplace_back("stored", std::move(stored));
  if (result.store_skipped) members.emplace_back("store_skipped", Value::string(std::string(*result.store_skipped)));
  return Value::object(std::move(members));
}

std::string music_curate_playlist(const ombrel_mcp::extensions::DomainGraphState& state, const CurateArgs& args) {
  return handle_graph_context(state, [&](const DomainGraphContext& context) { return curate_in(context, args); });
}

}  // namespace cadentia::mcp_server
