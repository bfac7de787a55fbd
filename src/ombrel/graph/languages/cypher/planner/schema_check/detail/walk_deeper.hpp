#pragma once
#include "common/stack_guard.hpp"

namespace ombrel::graph::languages::cypher::planner::schema_check::detail {

// Runs one level of a walk that cannot fail on a fresh stack segment when the thread's stack
// runs low, and in place when no segment can be had.
template <class F>
void walk_deeper(F walk) {
  if (!common::call_with_stack(walk)) walk();
}

}  // namespace ombrel::graph::languages::cypher::planner::schema_check::detail
