#pragma once
// The value codecs the manifest declares under `extensions.value_codecs`, checked and built at
// boot for the graph state.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "common/json/value.hpp"
#include "ombrel_mcp/boot/boot_error.hpp"

namespace ombrel::graph::languages::cypher {
class ValueCodec;
}

namespace ombrel_mcp::boot {

using SharedValueCodecs = std::shared_ptr<const std::vector<ombrel::graph::languages::cypher::ValueCodec>>;

// The codecs of the `value_codecs` list of `extensions` (may be null) in declaration order;
// none when the key is absent or the list empty. Fails inside the context "extensions.value_codecs
// parse failed" when the value is not a list or on the first faulty entry, so no codec of a
// faulty list is ever applied.
[[nodiscard]] std::expected<std::optional<SharedValueCodecs>, BootError> boot_value_codecs(
    const common::json::Value* extensions);

namespace value_codecs {

// The codec of the list entry `entry` at `index` (counted from 0, as the messages show it):
// its form checked key by key, regexes compiled, a map's values converted and proved one-to-one.
[[nodiscard]] std::expected<ombrel::graph::languages::cypher::ValueCodec, BootError> from_manifest(
    const common::json::Value& entry, std::size_t index);

}  // namespace value_codecs
}  // namespace ombrel_mcp::boot
