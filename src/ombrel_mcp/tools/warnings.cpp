#include "ombrel_mcp/tools/warnings.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "ombrel_mcp/tools/rebuild.hpp"

namespace ombrel_mcp::tools {

namespace {

constexpr std::string_view kContainerVersion = "File uses .omb container version ";

// The container version a loader's refusal names: the leading ASCII digits after the first
// kContainerVersion, as an unsigned 32-bit number; none without digits or past 32 bits.
std::optional<std::uint32_t> newer_container_version(std::string_view message) {
  const std::size_t at = message.find(kContainerVersion);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = message.substr(at + kContainerVersion.size());
  const std::size_t digits = rest.find_first_not_of("0123456789");
  const std::string_view number = rest.substr(0, digits);
  std::uint32_t version = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), version);
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return version;
}

std::string reload_failure_warning(const GraphState& state, const std::string& message, TimePoint failed_at) {
  const std::string age = humanize_age(failed_at, state.now());
  const std::optional<std::uint32_t> version = newer_container_version(message);
  if (!version) {
    return fmt::format("WARNING: graph reload failed {} ago — the active graph is STALE relative to the file on disk. "
                       "Error: {}.",
                       age, message);
  }
  const std::string loaded_at = state.active().read([](const std::optional<ActiveGraph>& active) {
    return active ? iso8601(active->built_at) : std::string("load");
  });
  return fmt::format("WARNING: the graph file on disk was written by a newer ombrel (container v{}); this server runs "
                     "0.17.1 — restart it to serve the new file. Serving the snapshot loaded at {} (the re-read failed "
                     "{} ago).",
                     *version, loaded_at, age);
}

std::optional<std::string> rebuild_warning(const GraphState& state) {
  if (const auto failure = workspace_rebuild_failure(state)) {
    return fmt::format("WARNING: workspace graph rebuild failed {} ago ({} consecutive failure(s)) — the active graph "
                       "is STALE relative to the filesystem. Error: {}",
                       humanize_age(failure->failed_at, state.now()), failure->consecutive_failures, failure->message);
  }
  // A copy, so that the slot is read below without the reload status's lock.
  const GraphReloadStatus status = state.reload_status().get();
  if (status.last_error && status.failed_at) return reload_failure_warning(state, *status.last_error, *status.failed_at);
  if (!status.diverged_at) return std::nullopt;
  return fmt::format("WARNING: the served graph file changed on disk at {} ({} ago) while this server has unsaved "
                     "changes, so it was NOT re-read — save_graph will refuse. save_graph_as to another path keeps "
                     "your work; reload_graph(discard_unsaved=true) drops it and serves the file on disk.",
                     iso8601(*status.diverged_at), humanize_age(*status.diverged_at, state.now()));
}

}  // namespace

std::string with_rebuild_warning(const GraphState& state, std::string text) {
  const std::optional<std::string> warning = rebuild_warning(state);
  if (!warning) return text;
  return text + "\n\n" + *warning;
}

}  // namespace ombrel_mcp::tools
