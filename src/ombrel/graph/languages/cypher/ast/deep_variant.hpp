#pragma once
#include <variant>

#include "common/stack_guard.hpp"

namespace ombrel::graph::languages::cypher::ast {

// A std::variant for recursive tree nodes: copying or dropping one while the thread's stack
// runs low continues on a fresh stack segment, so trees as deep as the parser allows can be
// copied and dropped on small thread stacks too. It is visited, queried and built like its base.
template <class... Alternatives>
struct DeepVariant : std::variant<Alternatives...> {
  using Base = std::variant<Alternatives...>;
  using Base::Base;
  DeepVariant() = default;
  DeepVariant(const DeepVariant& other)
      : Base(common::with_stack([&other] { return Base(static_cast<const Base&>(other)); })) {}
  DeepVariant(DeepVariant&&) = default;
  DeepVariant& operator=(const DeepVariant& other) {
    if (this != &other) *this = DeepVariant(other);
    return *this;
  }
  DeepVariant& operator=(DeepVariant&&) = default;
  ~DeepVariant() {
    // The empty first alternative left behind is then dropped in place.
    if (!common::stack_is_ample()) common::call_with_stack([this] { this->template emplace<0>(); });
  }
};

}  // namespace ombrel::graph::languages::cypher::ast
