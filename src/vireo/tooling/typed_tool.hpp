#pragma once
// Tools whose arguments are typed records. A record type `A` provides
//   static constexpr std::string_view kTypeName;                      // e.g. "SetRootDirArgs"
//   static common::json::Value json_schema(common::json::SchemaContext&);  // its object schema
//   common::json::Status read_value(common::json::Reader&, A&);      // found by lookup
// and its default value, which a call without arguments runs with. A record whose schema lists
// its properties in declaration order rather than by name also provides
//   static constexpr common::json::PropertyOrder kPropertyOrder = common::json::PropertyOrder::kDeclared;
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json/decode.hpp"
#include "common/json/decode_as_written.hpp"
#include "common/json/schema.hpp"
#include "vireo/tooling/typed_routes.hpp"

namespace vireo::tooling {
namespace detail {

// The record of a call: `A`'s default without arguments, else `arguments` decoded, an integral
// number taken where an integer is asked for since the published schema's "integer" admits it; a
// fault gives "invalid arguments: " and the decoder's description.
template <class A>
std::expected<A, std::string> typed_arguments(const std::optional<common::json::Value>& arguments) {
  if (!arguments) return A{};
  auto decoded = common::json::decode_value_as_written<A>(*arguments, common::json::IntegralFloats::kAsIntegers);
  if (!decoded) return std::unexpected("invalid arguments: " + decoded.error().description());
  return std::move(*decoded);
}

// How the schema of `A` lists its properties: by name unless `A` says otherwise.
template <class A>
constexpr common::json::PropertyOrder property_order() {
  if constexpr (requires { A::kPropertyOrder; }) {
    return A::kPropertyOrder;
  } else {
    return common::json::PropertyOrder::kByName;
  }
}

}  // namespace detail

template <class A, class H>
void TypedRoutes::register_typed_route(std::string_view name, std::string_view description, H handler) {
  common::json::SchemaContext context;
  common::json::Value object_schema = A::json_schema(context);
  common::json::Value schema =
      std::move(context).document(A::kTypeName, std::move(object_schema), detail::property_order<A>());
  add_typed_route(name, description, std::move(schema),
                  [handler = std::move(handler)](const std::optional<common::json::Value>& arguments) -> TypedAnswer {
                    auto args = detail::typed_arguments<A>(arguments);
                    if (!args) return std::unexpected(std::move(args.error()));
                    return handler(*args);
                  });
}

template <class A, class F>
void TypedRoutes::register_typed_tool(std::string_view name, std::string_view description, F function) {
  register_typed_route<A>(name, description,
                          [function = std::move(function)](const A& args) -> TypedAnswer { return function(args); });
}

}  // namespace vireo::tooling
