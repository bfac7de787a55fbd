/*
 * Renders the failure kinds as text; an error answer shows its code and message but not its data,
 * as in "client answered error -32601: Method not found".
 */
#include "vireo/protocol/peer_error.hpp"

#include <fmt/format.h>

#include "common/overloaded.hpp"

namespace vireo::protocol {

std::string PeerError::message() const {
  return std::visit(common::Overloaded{
                        [](const PeerTimedOut&) { return std::string("timed out"); },
                        [](const PeerTransportClosed&) { return std::string("transport closed"); },
                        [](const PeerErrorAnswer& e) {
                          return fmt::format("client answered error {}: {}", e.error.code, e.error.message);
                        }},
                    kind_);
}

}  // namespace vireo::protocol
