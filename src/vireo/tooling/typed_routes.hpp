#pragma once
// Where tools whose arguments are typed records are added: the server, seen from the tool
// families (GitHub, screening, the graph tools) that register on it without knowing it.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"

namespace vireo::tooling {

// What a typed tool's handler answers: success text, or error text (sent flagged "isError").
using TypedAnswer = std::expected<std::string, std::string>;
// A typed route's body: the call's arguments (absent when it had none) to the handler's answer.
using TypedBody = std::function<TypedAnswer(const std::optional<common::json::Value>& arguments)>;

class TypedRoutes {
 public:
  // Adds the tool `name` whose arguments decode into the record `A` and whose `handler` takes an
  // `A` and answers a TypedAnswer; replaces a tool of the same name. Defined in typed_tool.hpp,
  // which says what `A` provides.
  template <class A, class H>
  void register_typed_route(std::string_view name, std::string_view description, H handler);
  // The same for a `function` from `A` to text, whose answers are never flagged as errors.
  template <class A, class F>
  void register_typed_tool(std::string_view name, std::string_view description, F function);

 protected:
  ~TypedRoutes() = default;

 private:
  // Adds a typed route with its input schema `schema` and its `body`.
  virtual void add_typed_route(std::string_view name, std::string_view description, common::json::Value schema,
                               TypedBody body) = 0;
};

}  // namespace vireo::tooling
