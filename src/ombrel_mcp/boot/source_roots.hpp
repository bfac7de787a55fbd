#pragma once
// The source roots a manifest declares, resolved for the source tools, and the record of those
// that did not resolve.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vireo::server::manifest {
struct Manifest;
}

namespace ombrel_mcp::boot {

// The declared source roots that did not resolve. Exists only when at least one did not.
struct SourceRootStatus {
  std::vector<std::pair<std::string, std::string>> unresolved;  // (declared text, joined path), declared order
  std::size_t resolved_count = 0;

  // Each pair as "{declared in debug form} → {path}", joined with ", "; empty without pairs.
  std::string describe_unresolved() const;
};

// The declared roots of `manifest` that are existing directories, canonical, in declaration
// order. When some do not resolve, logs one warning for each and replaces `status` with a
// record of them; otherwise leaves `status` as it was. Never fails.
std::vector<std::string> resolve_declared_source_roots(const vireo::server::manifest::Manifest& manifest,
                                                       std::optional<SourceRootStatus>& status);

}  // namespace ombrel_mcp::boot
