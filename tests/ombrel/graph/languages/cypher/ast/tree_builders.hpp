/*
 * Gives tests one-line builders for expressions, predicates and patterns, and a runner that
 * executes a job on a thread with a limited stack. The builders take their arguments by value and
 * move them into the new node, so nested calls hand each subtree up to its parent.
 */
#pragma once
#include <pthread.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/stack_guard.hpp"
#include "ombrel/graph/languages/cypher/ast/expression.hpp"

// Short constructors for hand-built syntax trees in tests.
namespace ombrel::graph::languages::cypher::ast::testing {

using datatypes::Value;
using E = Expression;
using P = Predicate;

inline Expression var(std::string name) { return {E::Variable{std::move(name)}}; }
inline Expression lit(Value value) { return {E::Literal{std::move(value)}}; }
inline Expression int_lit(std::int64_t i) { return lit(Value::int64(i)); }
inline Expression prop(std::string variable, std::string property) {
  return {E::PropertyAccess{std::move(variable), std::move(property)}};
}
// The trailing false is the distinct flag, so a DISTINCT call has to be built by hand.
inline Expression call(std::string name, std::vector<Expression> args) {
  return {E::FunctionCall{std::move(name), std::move(args), false}};
}
inline Expression star() { return {E::Star{}}; }
// Lets a predicate stand where an expression is expected, such as a comparison passed to the
// aggregate checks.
inline Expression as_expr(Predicate predicate) { return {E::PredicateExpr{std::move(predicate)}}; }
inline Predicate compare(Expression left, ComparisonOp op, Expression right) {
  return {P::Comparison{std::move(left), op, std::move(right)}};
}
inline Pattern node_pattern(std::string variable) {
  core::pattern_matching::NodePattern node;
  node.variable = std::move(variable);
  return Pattern{{node}};
}

// Runs `job` on a new thread whose whole stack is `stack_bytes` (more under the sanitizers, whose
// frames are larger), and waits for it.
inline void run_on_small_stack(const std::function<void()>& job, std::size_t stack_bytes = 256 * 1024) {
  stack_bytes *= common::kFrameGrowth;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // Captures nothing, so it converts to the plain function pointer that pthread_create takes; the
  // job travels through the void pointer instead.
  const auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // The const_cast only gets the pointer through the void* parameter, and body restores the const.
  // Joining before return keeps job, and whatever it captured by reference, alive while the thread
  // runs. If the thread cannot be created, the job does not run and the caller's outputs keep
  // their earlier values.
  if (pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&job)) == 0) {
    pthread_join(thread, nullptr);
  }
  pthread_attr_destroy(&attr);
}

}  // namespace ombrel::graph::languages::cypher::ast::testing
