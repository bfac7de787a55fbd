#include "vireo/protocol/client_record.hpp"

namespace vireo::protocol {

std::optional<std::string> ClientRecord::requested_version() const {
  const common::json::Value* version = params.find("protocolVersion");
  if (!version || !version->as_string()) return std::nullopt;
  return *version->as_string();
}

const common::json::Value* ClientRecord::capabilities() const {
  const common::json::Value* capabilities = params.find("capabilities");
  return capabilities && capabilities->as_object() ? capabilities : nullptr;
}

}  // namespace vireo::protocol
