/*
 * Builds the texts for writes that are turned away and works out which node types a write may
 * touch. Save refusals go through refused_save, which picks a wording by the kind of refusal and
 * by whether unsaved changes remain; query writes use the functions at the end, which share
 * write_busy. Both sides recognise an engine lock through names_engine_lock, so a locked disk
 * graph directory reads as a retryable refusal and not as a plain error. The functions keep no
 * state, and no order of calls is needed.
 */
#include "ombrel_mcp/tools/write_refusals.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/overloaded.hpp"
#include "common/text/display_path.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace io = ombrel::graph::io;
using ombrel::graph::session::TypeScope;

// How a refusal names a disk graph directory locked by another engine, which cannot be named.
constexpr std::string_view kEngineLockHolder =
    "this disk graph's directory is held by another process (engine lock — the holder cannot be named).";

// Whether an engine text says a disk graph directory is locked by another engine.
bool names_engine_lock(std::string_view text) {
  // The lock is known only by these phrases in the engine's message; a text worded otherwise falls
  // through to the callers' ordinary error handling.
  return text.find("already has an active writer") != std::string_view::npos ||
         text.find("Failed to acquire disk writer lock") != std::string_view::npos;
}

// The busy text for saves. Unlike write_busy it offers save_graph_as, since a save can go to
// another path while the lock is held.
std::string busy(std::string_view tool, std::string_view cause, bool unsaved) {
  const std::string_view tail = unsaved ? "Your unsaved changes are still here and still queryable."
                                        : "Nothing was changed here, and this graph is still readable — keep querying it.";
  return fmt::format("{} refused: {} {} Retry once that server releases the file, or save_graph_as to a different path.",
                     tool, cause, tail);
}

std::string io_failure(std::string_view tool, const std::string& text, bool unsaved) {
  // Tested before the generic wording, or a held lock would be reported as "error:" with no advice
  // to retry.
  if (names_engine_lock(text)) return busy(tool, kEngineLockHolder, unsaved);
  return fmt::format("{} error: {}", tool, text);
}

// The refusal of a write that another process's writer lease or lock keeps out.
std::string write_busy(std::string_view tool, std::string_view cause) {
  return fmt::format("{} refused: {} Nothing was changed here, and this graph is still readable — keep querying it. "
                     "Retry the write once that server saves and releases the file; this server refreshes "
                     "automatically on its next call, so you will be reading what it wrote.",
                     tool, cause);
}

std::string no_writes_under(const std::vector<std::string>& pinned, std::string_view reason) {
  return fmt::format("no writes permitted under this server's write scope [{}]: {}", fmt::join(pinned, ", "), reason);
}

// The requested names that the pinned list holds too; empty when they share none.
TypeScope narrowed_scope(const std::vector<std::string>& pinned, const std::vector<std::string>& requested) {
  // Names match exactly, case included: pinned [Person, City] with requested [City, Road] gives a
  // scope of City alone.
  TypeScope scope;
  for (const std::string& name : requested) {
    if (std::ranges::find(pinned, name) != pinned.end()) scope.insert(name);
  }
  return scope;
}

}  // namespace

std::string refused_save(std::string_view tool, const io::WriteRefusal& refusal, bool unsaved) {
  // Each alternative of the refusal has its own handler, so a new one has to be given a wording
  // here.
  return std::visit(
      common::Overloaded{
          [&](const io::ChangedOnDisk& changed) {
            const std::string_view tail =
                unsaved ? "Your unsaved changes are still here and still queryable. save_graph_as to a different path "
                          "keeps them; reload_graph(discard_unsaved=true) drops them and serves the file on disk. There "
                          "is no merge between the two versions."
                        : "Nothing was changed here. Call reload_graph to serve the current file, then retry the save.";
            return fmt::format("{} refused: {} changed on disk since you loaded it, so saving would overwrite whatever "
                               "the other writer put there. {}",
                               tool, common::text::display_path(changed.path), tail);
          },
          [&](const io::LeaseRefusal& lease) {
            // A known holder means the error's own message serves as the cause. Without one the
            // text still passes through io_failure, which may find an engine lock in it.
            if (lease.holder) return busy(tool, lease.error.message(), unsaved);
            return io_failure(tool, lease.error.message(), unsaved);
          },
          [&](const ombrel::datatypes::IoError& error) { return io_failure(tool, error.message(), unsaved); },
      },
      refusal);
}

std::expected<std::optional<TypeScope>, std::string> effective_write_scope(
    const std::optional<std::vector<std::string>>& pinned, const std::optional<std::vector<std::string>>& requested) {
  if (!pinned) {
    // This is a success holding an empty optional, meaning unrestricted, which is different from a
    // scope with no names in it.
    if (!requested) return std::nullopt;
    // With no pinned list, an empty request is passed on as an empty scope and not refused here.
    return TypeScope(requested->begin(), requested->end());
  }
  // Checked before the request is looked at, so an empty pin refuses even a call that asks for no
  // scope; the copy of the pinned list further down would otherwise succeed with an empty scope.
  if (pinned->empty()) {
    return std::unexpected(std::string(
        "no writes permitted under this server's write scope (empty): the operator pinned an empty write scope, so "
        "every mutation is refused"));
  }
  if (!requested) return TypeScope(pinned->begin(), pinned->end());
  // The overlap check below would refuse this too, but would blame a missing shared type instead
  // of the empty request.
  if (requested->empty()) {
    return std::unexpected(no_writes_under(*pinned, "the requested write_scope is empty, so it permits nothing"));
  }
  TypeScope scope = narrowed_scope(*pinned, *requested);
  // Pinned [Person] with requested [Road] ends here, and the text quotes both lists. Names outside
  // the pin are dropped silently as long as one remains.
  if (scope.empty()) {
    return std::unexpected(no_writes_under(
        *pinned, fmt::format("the requested write_scope [{}] shares no node type with it", fmt::join(*requested, ", "))));
  }
  return scope;
}

std::string refused_write_lease(std::string_view tool, const io::LeaseRefusal& refusal) {
  if (refusal.holder) return write_busy(tool, refusal.error.message());
  return fmt::format("{} error: {}", tool, refusal.error.message());
}

std::string refused_write_changed(std::string_view tool, const std::filesystem::path& path) {
  return fmt::format("{} refused: {} changed on disk after this server loaded it, so the write would have been "
                     "applied to a stale graph. Nothing was changed here. Call reload_graph to serve the current "
                     "file, then retry the write.",
                     tool, common::text::display_path(path));
}

// A text that is not about the lock comes back without a tool prefix, unlike in io_failure.
std::string with_write_lock_wording(std::string_view tool, std::string engine_text) {
  if (names_engine_lock(engine_text)) return write_busy(tool, kEngineLockHolder);
  return engine_text;
}

}  // namespace ombrel_mcp::tools
