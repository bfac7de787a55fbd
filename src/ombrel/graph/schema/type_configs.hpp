#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ombrel/datatypes/calendar.hpp"

namespace ombrel::graph::schema {

// The node types and property types seen on the edges of one connection type.
struct ConnectionTypeInfo {
  std::unordered_set<std::string> source_types;
  std::unordered_set<std::string> target_types;
  std::map<std::string, std::string> property_types;  // edge property → type name

  friend bool operator==(const ConnectionTypeInfo&, const ConnectionTypeInfo&) = default;
};

// The spatial properties of one node type.
struct SpatialConfig {
  std::optional<std::pair<std::string, std::string>> location;  // (latitude, longitude) property
  std::optional<std::string> geometry;                          // property holding WKT
  std::map<std::string, std::pair<std::string, std::string>> points;
  std::map<std::string, std::string> shapes;  // name → property holding WKT

  friend bool operator==(const SpatialConfig&, const SpatialConfig&) = default;
};

// The properties that bound the validity of a node or connection.
struct TemporalConfig {
  std::string valid_from;
  std::string valid_to;

  friend bool operator==(const TemporalConfig&, const TemporalConfig&) = default;
};

// One row of the type connectivity: `count` edges of type `conn` from `src` nodes to `tgt` nodes.
struct ConnectivityTriple {
  std::string src;
  std::string conn;
  std::string tgt;
  std::uint64_t count = 0;

  friend bool operator==(const ConnectivityTriple&, const ConnectivityTriple&) = default;
};

// The time-series configuration of one node type.
struct TimeseriesConfig {
  std::string resolution;
  std::vector<std::string> channels;
  std::map<std::string, std::string> units;
  std::optional<std::string> bin_type;

  friend bool operator==(const TimeseriesConfig&, const TimeseriesConfig&) = default;
};

// The time series of one node: ascending calendar-date keys and named channels holding one
// value per key.
struct NodeTimeseries {
  std::vector<datatypes::Date> keys;
  std::map<std::string, std::vector<double>> channels;

  friend bool operator==(const NodeTimeseries&, const NodeTimeseries&) = default;
};

}  // namespace ombrel::graph::schema
