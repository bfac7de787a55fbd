#include "vireo/server/manifest/detail/tree_builder.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "common/text/debug_text.hpp"
#include "vireo/server/manifest/detail/core_schema.hpp"

namespace vireo::server::manifest::detail {
namespace {

constexpr std::uint64_t kWeightCap = kMaxExpandedNodes + 1;

std::uint64_t add_weights(std::uint64_t a, std::uint64_t b) { return std::min(a + b, kWeightCap); }

// The reader's marks count from 0; messages count from 1.
std::size_t line_of(const YAML::Mark& mark) { return static_cast<std::size_t>(mark.line) + 1; }
std::size_t column_of(const YAML::Mark& mark) { return static_cast<std::size_t>(mark.column) + 1; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the node whose properties (tag, anchor) start at `at` is a quoted or block scalar.
// The reader keeps that only for untagged scalars, so for a tagged one the text says it.
bool quoted_after_properties(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const char c = text[at];
    if (c == '!' || c == '&') {
      while (at < text.size() && !is_space(text[at])) ++at;
    } else if (is_space(c)) {
      ++at;
    } else if (c == '#') {
      while (at < text.size() && text[at] != '\n') ++at;
    } else {
      return c == '"' || c == '\'' || c == '|' || c == '>';
    }
  }
  return false;
}

// How a repeated key is named in its message.
std::string key_text(const YamlNode& key) {
  return std::visit(common::Overloaded{
                        [](const YamlNode::Null&) -> std::string { return "null"; },
                        [](bool b) -> std::string { return b ? "true" : "false"; },
                        [](std::int64_t n) { return fmt::format("{}", n); },
                        [](std::uint64_t n) { return fmt::format("{}", n); },
                        [](double x) { return fmt::format("{}", x); },
                        [](const std::string& s) { return common::text::debug_quoted(s); },
                        [](const YamlNode::Sequence&) -> std::string { return "sequence"; },
                        [](const YamlNode::Mapping&) -> std::string { return "mapping"; }},
                    key.data);
}

}  // namespace

void TreeBuilder::OnDocumentStart(const YAML::Mark&) {
  if (documents_++ > 0) throw TreeFault{YamlError{MultipleDocuments{}}};
}

void TreeBuilder::OnDocumentEnd() {
  if (saw_alias_ && root_.weight > kMaxExpandedNodes) throw TreeFault{YamlError{AliasExpansion{}}};
}

void TreeBuilder::OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) {
  auto node = std::make_shared<YamlNode>(YamlNode{YamlNode::Null{}, "", line_of(mark), column_of(mark)});
  attach({std::move(node), 1}, anchor);
}

void TreeBuilder::OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) {
  const auto found = anchors_.find(anchor);
  // The reader refuses unknown anchors itself; one it knows but that is not finished yet is
  // an alias inside its own anchored node, which would make the tree a loop.
  if (found == anchors_.end()) throw TreeFault{YamlError{RecursiveAlias{line_of(mark), column_of(mark)}}};
  saw_alias_ = true;
  attach(found->second, YAML::NullAnchor);
}

void TreeBuilder::OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                           const std::string& value) {
  const std::string own_tag = tag_of(tag);
  const bool quoted = own_tag.empty() ? tag == "!" : quoted_after_properties(text_, mark.pos);
  YamlNode::Data data = quoted ? YamlNode::Data{value} : plain_scalar(value);
  auto node = std::make_shared<YamlNode>(YamlNode{std::move(data), own_tag, line_of(mark), column_of(mark)});
  attach({std::move(node), 1}, anchor);
}

void TreeBuilder::OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                                  YAML::EmitterStyle::value) {
  open(mark, tag, anchor, YamlNode::Sequence{});
}

void TreeBuilder::OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                             YAML::EmitterStyle::value) {
  open(mark, tag, anchor, YamlNode::Mapping{});
}

void TreeBuilder::open(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YamlNode::Data empty) {
  if (open_.size() >= kMaxYamlDepth) throw TreeFault{YamlError{RecursionLimit{line_of(mark), column_of(mark)}}};
  auto node = std::make_shared<YamlNode>(YamlNode{std::move(empty), tag_of(tag), line_of(mark), column_of(mark)});
  Open frame;
  frame.node = std::move(node);
  frame.anchor = anchor;
  open_.push_back(std::move(frame));
}

void TreeBuilder::close() {
  assert(!open_.empty() && open_.back().pending_key == nullptr);
  Open done = std::move(open_.back());
  open_.pop_back();
  attach({std::move(done.node), done.weight}, done.anchor);
}

void TreeBuilder::attach(Weighed child, YAML::anchor_t anchor) {
  if (anchor != YAML::NullAnchor) anchors_[anchor] = child;
  if (open_.empty()) {
    root_ = std::move(child);
    return;
  }
  add_to(open_.back(), std::move(child));
}

void TreeBuilder::add_to(Open& parent, Weighed child) {
  parent.weight = add_weights(parent.weight, child.weight);
  YamlNode& node = *parent.node;
  if (auto* sequence = std::get_if<YamlNode::Sequence>(&node.data)) {
    sequence->push_back(std::move(child.node));
  } else if (parent.pending_key == nullptr) {
    if (!options_.keep_duplicate_keys) check_new_key(parent, *child.node);
    parent.pending_key = std::move(child.node);
  } else {
    std::get<YamlNode::Mapping>(node.data).push_back({std::move(parent.pending_key), std::move(child.node)});
    parent.pending_key = nullptr;
  }
}

void TreeBuilder::check_new_key(Open& mapping, const YamlNode& key) {
  if (!mapping.keys.insert(key_identity(key)).second) {
    throw TreeFault{YamlError{DuplicateKey{key_text(key), key.line, key.column}}};
  }
}

// A text that two keys share exactly when they are the same YAML value, tags included. The
// nodes of collection keys are counted against the expansion limit: a key may be an alias too.
std::string TreeBuilder::key_identity(const YamlNode& key) {
  std::string identity = fmt::format("{}:{}", key.tag.size(), key.tag);
  std::visit(common::Overloaded{
                 [&](const YamlNode::Null&) { identity += 'n'; },
                 [&](bool b) { identity += b ? 't' : 'f'; },
                 [&](std::int64_t n) { identity += fmt::format("i{}", n); },
                 [&](std::uint64_t n) { identity += fmt::format("u{}", n); },
                 [&](double x) { identity += fmt::format("d{}", x); },
                 [&](const std::string& s) { identity += fmt::format("s{}:{}", s.size(), s); },
                 [&](const YamlNode::Sequence& items) {
                   identity += '[';
                   for (const auto& item : items) identity += counted_identity(*item);
                   identity += ']';
                 },
                 [&](const YamlNode::Mapping& entries) {
                   identity += '{';
                   for (const auto& entry : entries) {
                     identity += counted_identity(*entry.key);
                     identity += counted_identity(*entry.value);
                   }
                   identity += '}';
                 }},
             key.data);
  return identity;
}

std::string TreeBuilder::counted_identity(const YamlNode& node) {
  if (key_nodes_left_ == 0) throw TreeFault{YamlError{AliasExpansion{}}};
  --key_nodes_left_;
  return key_identity(node);
}

// "?" marks an untagged plain node and "!" an untagged quoted one (or the non-specific tag "!",
// which means the same); any other text is a tag of the document's own.
std::string TreeBuilder::tag_of(const std::string& tag) { return tag == "?" || tag == "!" ? "" : tag; }

}  // namespace vireo::server::manifest::detail
