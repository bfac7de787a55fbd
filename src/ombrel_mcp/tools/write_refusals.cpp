#include "ombrel_mcp/tools/write_refusals.hpp"

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "common/text/display_path.hpp"

namespace ombrel_mcp::tools {
namespace {

namespace io = ombrel::graph::io;

// Whether an engine text says a disk graph directory is locked by another engine.
bool names_engine_lock(std::string_view text) {
  return text.find("already has an active writer") != std::string_view::npos ||
         text.find("Failed to acquire disk writer lock") != std::string_view::npos;
}

std::string busy(std::string_view tool, std::string_view cause, bool unsaved) {
  const std::string_view tail = unsaved ? "Your unsaved changes are still here and still queryable."
                                        : "Nothing was changed here, and this graph is still readable — keep querying it.";
  return fmt::format("{} refused: {} {} Retry once that server releases the file, or save_graph_as to a different path.",
                     tool, cause, tail);
}

std::string io_failure(std::string_view tool, const std::string& text, bool unsaved) {
  if (names_engine_lock(text)) {
    return busy(tool, "this disk graph's directory is held by another process (engine lock — the holder cannot be named).",
                unsaved);
  }
  return fmt::format("{} error: {}", tool, text);
}

}  // namespace

std::string refused_save(std::string_view tool, const io::WriteRefusal& refusal, bool unsaved) {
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
            if (lease.holder) return busy(tool, lease.error.message(), unsaved);
            return io_failure(tool, lease.error.message(), unsaved);
          },
          [&](const ombrel::datatypes::IoError& error) { return io_failure(tool, error.message(), unsaved); },
      },
      refusal);
}

}  // namespace ombrel_mcp::tools
