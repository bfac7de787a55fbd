#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "vireo/server/manifest/manifest_error.hpp"

namespace vireo::server::manifest {
struct Manifest;
}

namespace vireo::server::runtime {

// A declared source root that is not an existing directory.
struct UnresolvedSourceRoot {
  std::string declared;          // as the manifest wrote it
  std::filesystem::path joined;  // the manifest's directory joined with `declared`
  manifest::ManifestError reason;
};

// The declared roots split in two lists, each in declaration order, duplicates kept.
struct SourceRoots {
  std::vector<std::string> resolved;  // canonical paths, lossily decoded as UTF-8
  std::vector<UnresolvedSourceRoot> unresolved;
};

// Resolves the manifest's source roots against its directory. Never fails; logs nothing.
SourceRoots resolve_source_roots_lenient(const manifest::Manifest& manifest);

}  // namespace vireo::server::runtime
