#include "vireo/protocol/capabilities.hpp"

#include <string>

namespace vireo::protocol {

using common::json::Value;

bool has_extension(const Value* capabilities, std::string_view key) {
  if (!capabilities) return false;
  const Value* extensions = capabilities->find("extensions");
  return extensions && extensions->as_object() && extensions->find(key);
}

Value capabilities_with_extension(std::string_view key) {
  Value::Object extensions{{std::string(key), Value::object()}};
  return Value::object({{"extensions", Value::object(std::move(extensions))}});
}

}  // namespace vireo::protocol
