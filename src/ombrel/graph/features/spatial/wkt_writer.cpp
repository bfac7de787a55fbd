/*
 * Turns a geometry into WKT text by walking its variant once and appending to a single string.
 * write_wkt creates a writer, has tagged dispatch on the geometry's kind, then takes the finished
 * string. The branches share small helpers that handle parentheses, commas and EMPTY, so a nested
 * member follows the same rules as a top-level one but without a keyword. Collections are the
 * exception: their members go back through tagged and so carry their own keywords.
 */
#include "ombrel/graph/features/spatial/wkt_writer.hpp"

#include "common/overloaded.hpp"
#include "ombrel/datatypes/number_text.hpp"

namespace ombrel::graph::features::spatial {
namespace {

class WktWriter {
 public:
  // Moves the buffer out, so it must be the last call on a writer.
  std::string take() { return std::move(out_); }

  void tagged(const Geometry& geometry) {
    std::visit(common::Overloaded{
                   [&](const Point& p) {
                     // A point holds one coordinate and has no empty form here, so it bypasses
                     // keyword_then.
                     out_ += "POINT(";
                     coord(p.coord);
                     out_ += ')';
                   },
                   [&](const LineString& l) { keyword_then("LINESTRING", l.coords.empty(), [&] { coords(l.coords); }); },
                   [&](const Polygon& p) { keyword_then("POLYGON", is_empty(p), [&] { polygon(p); }); },
                   [&](const MultiPoint& m) {
                     keyword_then("MULTIPOINT", m.points.empty(), [&] {
                       list(m.points, [&](const Coord& c) {
                         out_ += '(';
                         coord(c);
                         out_ += ')';
                       });
                     });
                   },
                   [&](const MultiLineString& m) {
                     keyword_then("MULTILINESTRING", m.lines.empty(), [&] {
                       // An empty line keeps its place in the list: a line from 0 0 to 1 1
                       // followed by an empty one gives MULTILINESTRING((0 0,1 1),EMPTY).
                       list(m.lines, [&](const LineString& l) { nested(l.coords.empty(), [&] { coords(l.coords); }); });
                     });
                   },
                   [&](const MultiPolygon& m) {
                     keyword_then("MULTIPOLYGON", m.polygons.empty(), [&] {
                       list(m.polygons, [&](const Polygon& p) { nested(is_empty(p), [&] { polygon(p); }); });
                     });
                   },
                   [&](const GeometryCollection& c) {
                     keyword_then("GEOMETRYCOLLECTION", c.members.empty(),
                                  [&] { list(c.members, [&](const Geometry& g) { tagged(g); }); });
                   },
               },
               geometry.kind);
  }

 private:
  // The keyword and "( ... )", or the keyword and " EMPTY".
  template <class Body>
  void keyword_then(const char* keyword, bool empty, Body&& body) {
    out_ += keyword;
    // The blank belongs to the EMPTY form alone: "POLYGON EMPTY" but "POLYGON((". Members inside a
    // list go straight to nested and get no blank.
    if (empty) out_ += ' ';
    nested(empty, body);
  }

  // A member's "( ... )", or EMPTY.
  template <class Body>
  void nested(bool empty, Body&& body) {
    if (empty) {
      out_ += "EMPTY";
      return;
    }
    out_ += '(';
    body();
    out_ += ')';
  }

  template <class Items, class Item>
  void list(const Items& items, Item&& item) {
    bool first = true;
    for (const auto& each : items) {
      // The comma goes before every item but the first, so nothing has to be trimmed at the end.
      if (!first) out_ += ',';
      first = false;
      item(each);
    }
  }

  void coord(const Coord& c) {
    out_ += datatypes::shortest_float_text(c.x);
    out_ += ' ';
    out_ += datatypes::shortest_float_text(c.y);
  }

  void coords(const CoordList& list_of) {
    list(list_of, [&](const Coord& c) { coord(c); });
  }

  // Both parts must be empty. A polygon with an empty exterior but some interior rings still gets
  // its parentheses, with EMPTY standing in for the exterior, so that the first interior ring is
  // not read as the exterior.
  static bool is_empty(const Polygon& p) { return p.exterior.empty() && p.interiors.empty(); }

  // The rings of a polygon, exterior first.
  void polygon(const Polygon& p) {
    nested(p.exterior.empty(), [&] { coords(p.exterior); });
    for (const CoordList& ring : p.interiors) {
      out_ += ',';
      nested(ring.empty(), [&] { coords(ring); });
    }
  }

  std::string out_;
};

}  // namespace

std::string write_wkt(const Geometry& geometry) {
  WktWriter writer;
  writer.tagged(geometry);
  return writer.take();
}

}  // namespace ombrel::graph::features::spatial
