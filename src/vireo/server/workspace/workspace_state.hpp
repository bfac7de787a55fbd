#pragma once
// What a workspace records of its active repository and of the activations that chose it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vireo::server::workspace {

// The number of one registered activation request.
using ActivationId = std::uint64_t;

// What the active root was last published with.
struct ActiveBuildState {
  std::string name;
  std::filesystem::path root;
  std::string sha;
  std::optional<std::vector<std::string>> revs;
  ActivationId activation = 0;
};

// The record behind a workspace's state lock.
struct WorkspaceState {
  std::optional<ActivationId> latest_request;     // newest registered request of either kind
  std::optional<ActivationId> latest_activation;  // newest registered request that changes the root
  std::optional<std::string> active_name;         // "owner/name", or a synthesized local name
  std::optional<std::filesystem::path> active_root;
  std::optional<ActiveBuildState> active_build;
  std::uint64_t activation_counter = 0;  // source of request numbers

  // The active root's path when there is one, else its name, else "nothing".
  std::string binding_description() const;
};

}  // namespace vireo::server::workspace
