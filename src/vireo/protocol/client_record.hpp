#pragma once
#include <optional>
#include <string>

#include "common/json/value.hpp"

namespace vireo::protocol {

// What a connection keeps of the client's "initialize": its params exactly as received
// ("protocolVersion" as requested, "capabilities", "clientInfo", "_meta") and the version the
// answer negotiated.
struct ClientRecord {
  common::json::Value params;
  std::string negotiated_version;

  // The version the client asked for, when it sent one as a string.
  std::optional<std::string> requested_version() const;
  // The client's "capabilities" object, or null pointer; it lives as long as this record.
  const common::json::Value* capabilities() const;
};

}  // namespace vireo::protocol
