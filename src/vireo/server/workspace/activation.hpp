#pragma once
// The records an activation passes between the workspace and its host.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vireo/server/workspace/workspace_state.hpp"

namespace vireo::server::workspace {

// Make this root active; a local activation names its root, a github one finds it by name.
struct Activate {
  std::optional<std::filesystem::path> root;
};
// Rebuild the root expected to be active, never changing which root is active.
struct Refresh {
  std::optional<std::filesystem::path> root;
};
using ActivationIntent = std::variant<Activate, Refresh>;

// What the host builds for an activation: the root as it is, listed revisions, or nothing.
struct Plain {};
struct Revisions {
  std::vector<std::string> list;
};
struct Reuse {};
using ActivationBuild = std::variant<Plain, Revisions, Reuse>;

// What the activation transaction is asked to prepare.
struct ActivationRequest {
  std::filesystem::path root;
  std::string name;
  ActivationBuild build;
  ActivationId id = 0;
};

// The host's one-shot commit step: run once at publication, or dropped unrun when superseded.
// It yields a text for the summary, or an error.
class PreparedActivation {
 public:
  using Step = std::function<std::expected<std::optional<std::string>, std::string>()>;
  explicit PreparedActivation(Step step) : step_(std::move(step)) {}
  // A step that only yields `text`.
  static PreparedActivation summary(std::optional<std::string> text);

  PreparedActivation(PreparedActivation&&) = default;
  PreparedActivation& operator=(PreparedActivation&&) = default;
  PreparedActivation(const PreparedActivation&) = delete;
  PreparedActivation& operator=(const PreparedActivation&) = delete;

  std::expected<std::optional<std::string>, std::string> run() &&;

 private:
  Step step_;
};

// The host's side of an activation, attached to the workspace: prepares the build of a request
// outside the workspace locks.
using ActivationTransaction = std::function<std::expected<PreparedActivation, std::string>(const ActivationRequest&)>;

// The host callbacks an activation without a transaction runs, each optional.
struct ActivationHooks {
  std::function<std::expected<void, std::string>(const std::filesystem::path& root, const std::string& name)> build;
  std::function<std::expected<void, std::string>(const std::filesystem::path& root, const std::string& name,
                                                 const std::vector<std::string>& revisions)>
      revisions;
  std::function<std::optional<std::string>(const std::filesystem::path& root, const std::string& name)> summary;
};

// An activation's failure: its messages from the outermost in, displayed by the outermost.
class ActivationError {
 public:
  explicit ActivationError(std::string message) : chain_{std::move(message)} {}
  ActivationError(std::string message, std::string cause) : chain_{std::move(message), std::move(cause)} {}
  // This error inside the outer message `context`.
  ActivationError within(std::string context) &&;
  const std::string& message() const { return chain_.front(); }
  // The whole chain, outermost first, joined by ": ", so the agent sees the cause and git's own
  // words, not only the outermost step.
  std::string display() const;
  const std::vector<std::string>& chain() const { return chain_; }

 private:
  std::vector<std::string> chain_;
};

}  // namespace vireo::server::workspace
