#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "vireo/protocol/message.hpp"
#include "vireo/protocol/protocol_version.hpp"

namespace vireo::protocol {

struct ClientRecord;

// How an admitted request is handled.
struct Admission {
  std::optional<std::string> protocol_version;  // `_meta`'s, else the negotiated one, else none
  Rules rules = Rules::kEarlier;
};

// The protocol version and rule set of a message with `meta` on a connection whose record is
// `record` (may be null, not owned), without admission checks.
Admission classify(const std::optional<common::json::Value>& meta, const ClientRecord* record);

// Admits the request `method` (anything but "initialize"): -32022 for a `_meta` version outside
// the known ones, -32602 for required `_meta` keys missing or malformed; else its rules.
[[nodiscard]] std::expected<Admission, ErrorObject> admit(std::string_view method,
                                                          const std::optional<common::json::Value>& meta,
                                                          const ClientRecord* record);

// The "_meta" member of `params`, when it has one.
std::optional<common::json::Value> meta_of(const std::optional<common::json::Value>& params);

}  // namespace vireo::protocol
