#pragma once
#include <expected>
#include <optional>
#include <string>

#include "common/json/value.hpp"
#include "vireo/protocol/handler.hpp"

namespace vireo::protocol {

// What a handler's answer becomes on the wire for a request of `protocol_version`. Below
// "2026-07-28" or without a version: a "resultType" of "complete" is dropped and an
// input-required answer becomes -32600. From "2026-07-28" on: results go as built and error
// -32002 goes as -32602. A task answer goes as its task.
[[nodiscard]] std::expected<common::json::Value, ErrorObject> clean_up(HandlerAnswer answer,
                                                                       const std::optional<std::string>& protocol_version);

}  // namespace vireo::protocol
