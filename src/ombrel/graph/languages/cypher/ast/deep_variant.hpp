#pragma once
#include <variant>

#include "common/stack_guard.hpp"

namespace ombrel::graph::languages::cypher::ast {

// A std::variant for recursive tree nodes: dropping one while the thread's stack runs low
// drops the held subtree on a fresh stack segment, so trees as deep as the parser allows can
// be dropped on small thread stacks too. It is visited, queried and built like its base.
template <class... Alternatives>
struct DeepVariant : std::variant<Alternatives...> {
  using std::variant<Alternatives...>::variant;
  DeepVariant() = default;
  DeepVariant(const DeepVariant&) = default;
  DeepVariant(DeepVariant&&) = default;
  DeepVariant& operator=(const DeepVariant&) = default;
  DeepVariant& operator=(DeepVariant&&) = default;
  ~DeepVariant() {
    // The empty first alternative left behind is then dropped in place.
    if (!common::stack_is_ample()) common::call_with_stack([this] { this->template emplace<0>(); });
  }
};

}  // namespace ombrel::graph::languages::cypher::ast
