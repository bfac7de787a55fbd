#pragma once
// Adoption of the roots an MCP client advertises as the local workspace's active root.
#include <chrono>
#include <optional>
#include <string_view>

namespace vireo::protocol {
class Peer;
}

namespace vireo::server::workspace {
class Workspace;
}

namespace vireo::server::roots {

// How long adoption waits for the client's "roots/list" answer by default.
inline constexpr std::chrono::milliseconds kRootsListTimeout{5000};

// Whether the connection's client record has a "roots" capability (with or without members).
bool advertises_roots(const protocol::Peer& peer);
// Whether that capability's "listChanged" is true.
bool advertises_roots_list_changed(const protocol::Peer& peer);

// Asks the client for its roots (waiting up to `timeout`) and binds the first that names a local
// directory and may be adopted; every outcome is logged under "vireo::server::roots" with
// `reason`, and nothing fails. Blocks the calling thread while it waits.
void adopt_first_valid_root(const workspace::Workspace& workspace, protocol::Peer& peer, std::string_view reason,
                            std::chrono::milliseconds timeout);

// After "notifications/initialized": adopts when the workspace allows it, nobody chose the root
// yet, and the client negotiated a version before 2026-07-28 and advertises roots.
void on_initialized(const std::optional<workspace::Workspace>& workspace, protocol::Peer& peer,
                    std::chrono::milliseconds timeout);
// After "notifications/roots/list_changed": adopts again unless the operator chose the root;
// a client that did not advertise listChanged gets a WARN instead.
void on_client_roots_changed(const std::optional<workspace::Workspace>& workspace, protocol::Peer& peer,
                             std::chrono::milliseconds timeout);

}  // namespace vireo::server::roots
