#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/mark.h>

#include "vireo/server/manifest/yaml_node.hpp"

namespace vireo::server::manifest::detail {

// Thrown by TreeBuilder at a fault of its own, through the reader, to the loader that catches it.
struct TreeFault {
  YamlError error;
};

// Builds the YamlNode tree of one document from the reader's events. `text` is the document's
// text, borrowed for the builder's life: a tagged scalar's quoting is read from it.
class TreeBuilder final : public YAML::EventHandler {
 public:
  TreeBuilder(std::string_view text, YamlLoadOptions options) : text_(text), options_(options) {}

  // The document's root; null before a document was read.
  const YamlNodePtr& root() const { return root_.node; }

  void OnDocumentStart(const YAML::Mark& mark) override;
  void OnDocumentEnd() override;
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override;
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override;
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override;
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value style) override;
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value style) override;
  void OnMapEnd() override { close(); }

 private:
  // A node counted with everything its aliases expand to (saturating past the limit).
  struct Weighed {
    YamlNodePtr node;
    std::uint64_t weight;
  };
  // A sequence or mapping still being read.
  struct Open {
    std::shared_ptr<YamlNode> node;
    YAML::anchor_t anchor;
    std::uint64_t weight = 1;
    YamlNodePtr pending_key;                // a mapping's key that waits for its value
    std::unordered_set<std::string> keys;   // identities of the mapping's keys so far
  };

  void open(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor, YamlNode::Data empty);
  void close();
  void attach(Weighed child, YAML::anchor_t anchor);
  void add_to(Open& parent, Weighed child);
  void check_new_key(Open& mapping, const YamlNode& key);
  std::string key_identity(const YamlNode& key);
  std::string counted_identity(const YamlNode& node);
  static std::string tag_of(const std::string& tag);

  std::string_view text_;
  YamlLoadOptions options_;
  std::size_t documents_ = 0;
  std::vector<Open> open_;
  std::unordered_map<YAML::anchor_t, Weighed> anchors_;  // anchors of finished nodes only
  Weighed root_{nullptr, 0};
  bool saw_alias_ = false;
  std::uint64_t key_nodes_left_ = kMaxExpandedNodes;  // nodes of collection keys still to compare
};

}  // namespace vireo::server::manifest::detail
