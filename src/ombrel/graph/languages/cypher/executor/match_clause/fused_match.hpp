#pragma once
#include <cstdint>

// The settings of the fused MATCH ... WITH aggregate that tests reach into.
namespace ombrel::graph::languages::cypher::executor::match_clause {

// The relationship count of a disk graph from which the labelled-peer walk scans the
// relationships of the type linearly instead of through the connection-type index.
inline constexpr std::uint64_t kLinearWalkEdges = 4'000'000;

// The switch point in force (kLinearWalkEdges unless a test lowered it); thread-safe.
std::uint64_t linear_walk_edges();
// Sets the switch point, for tests that reach the linear scan on small graphs.
void set_linear_walk_edges(std::uint64_t edges);

// How many labelled-peer walks this process ran: a probe for tests of which road served.
std::uint64_t labelled_peer_walks();

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
