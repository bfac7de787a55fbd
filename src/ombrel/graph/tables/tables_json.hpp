#pragma once
// The JSON forms of table property declarations and property shapes. A shape is an object
// with one key naming its variant: {"List": shape}, {"Map": {name: [shape, required]}} or
// {"Scalar": "Integer"}.
#include "common/json/decode.hpp"
#include "common/json/writer.hpp"
#include "ombrel/graph/tables/property_shape.hpp"

namespace ombrel::graph::tables {

namespace json = common::json;

[[nodiscard]] json::Status read_value(json::Reader& in, TablePropertyMeta& out);
[[nodiscard]] json::Status read_value(json::Reader& in, PropertyShape& out);
void write_value(json::Writer& out, const TablePropertyMeta& v);
void write_value(json::Writer& out, const PropertyShape& v);

}  // namespace ombrel::graph::tables
