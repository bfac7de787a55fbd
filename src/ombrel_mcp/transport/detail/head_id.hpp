#pragma once
#include <string_view>

#include "common/json/value.hpp"

namespace ombrel_mcp::transport::detail {

// The "id" member of the JSON-RPC envelope that `text` begins with, for answering a line that is
// refused as a whole (too large, malformed past its id, not UTF-8): the envelope's members are
// passed over one by one, their values skipped by their brackets and quotes without being
// judged, until the id is reached. Null when the text does not begin with an object, when the
// members before the id or the id itself cannot be told apart (the text ends or breaks first),
// when the id is not a string or an integer, and when the envelope names "id" twice. Linear in
// the text and free of recursion, whatever its nesting.
common::json::Value id_at_head(std::string_view text);

}  // namespace ombrel_mcp::transport::detail
