#pragma once
#include <filesystem>
#include <string>
#include <variant>

namespace vireo::server::skills {

// The layer a skill came from.
struct SkillProvenance {
  struct Project {};  // the manifest's project directory
  struct Pack {
    std::filesystem::path dir;  // the pack directory, resolved
  };
  struct Bundled {};  // the host's compiled-in texts
  std::variant<Project, Pack, Bundled> layer;
};

// "project", "bundled", or "pack:" and the pack directory in display form.
std::string format_provenance(const SkillProvenance& provenance);

}  // namespace vireo::server::skills
