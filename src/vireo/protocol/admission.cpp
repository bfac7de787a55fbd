#include "vireo/protocol/admission.hpp"

#include <vector>

#include "vireo/protocol/client_record.hpp"
#include "vireo/protocol/error_codes.hpp"

namespace vireo::protocol {
namespace {

using common::json::Value;

const Value* meta_member(const std::optional<Value>& meta, std::string_view key) {
  return meta ? meta->find(key) : nullptr;
}

ErrorObject unsupported_version(const Value& requested) {
  Value::Array supported;
  for (const auto version : kKnownVersions) supported.push_back(Value::string(std::string(version)));
  Value data = Value::object({{"requested", requested}, {"supported", Value::array(std::move(supported))}});
  return ErrorObject{kUnsupportedProtocolVersion, "Unsupported protocol version", std::move(data)};
}

// The required `_meta` keys that are missing or malformed, in their fixed order.
std::vector<std::string_view> incomplete_meta_keys(const std::optional<Value>& meta) {
  std::vector<std::string_view> failing;
  const Value* version = meta_member(meta, kMetaProtocolVersionKey);
  if (!version || !version->as_string()) failing.push_back(kMetaProtocolVersionKey);
  const Value* capabilities = meta_member(meta, kMetaClientCapabilitiesKey);
  if (!capabilities || !capabilities->as_object()) failing.push_back(kMetaClientCapabilitiesKey);
  return failing;
}

ErrorObject incomplete_meta(const std::vector<std::string_view>& keys) {
  std::string message = "request _meta is missing or has malformed required fields: ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) message += ", ";
    message += keys[i];
  }
  return ErrorObject{kInvalidParams, std::move(message), std::nullopt};
}

}  // namespace

std::optional<Value> meta_of(const std::optional<Value>& params) {
  const Value* meta = params ? params->find("_meta") : nullptr;
  if (!meta || !meta->as_object()) return std::nullopt;
  return *meta;
}

Admission classify(const std::optional<Value>& meta, const ClientRecord* record) {
  Admission admission;
  const Value* version = meta_member(meta, kMetaProtocolVersionKey);
  if (version && version->as_string()) {
    admission.protocol_version = *version->as_string();
  } else if (record) {
    admission.protocol_version = record->negotiated_version;
  }
  if (admission.protocol_version && under_20260728_rules(*admission.protocol_version)) {
    admission.rules = Rules::k20260728;
  }
  return admission;
}

std::expected<Admission, ErrorObject> admit(std::string_view method, const std::optional<Value>& meta,
                                            const ClientRecord* record) {
  const Value* version = meta_member(meta, kMetaProtocolVersionKey);
  if (version && !(version->as_string() && is_known_version(*version->as_string()))) {
    return std::unexpected(unsupported_version(*version));
  }
  const bool per_request_state = version && under_20260728_rules(*version->as_string());
  if (method == "server/discover" || per_request_state) {
    const auto failing = incomplete_meta_keys(meta);
    if (!failing.empty()) return std::unexpected(incomplete_meta(failing));
    return Admission{*version->as_string(), Rules::k20260728};
  }
  return classify(meta, record);
}

}  // namespace vireo::protocol
