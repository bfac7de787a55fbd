// The contains(...) and distance(...) filters of WHERE: recognised on the folded predicate and
// tested per row on the node's cached spatial data or stored coordinates.
#include <algorithm>
#include <shared_mutex>
#include <span>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/features/spatial/geodesic_measures.hpp"
#include "ombrel/graph/features/spatial/predicates.hpp"
#include "ombrel/graph/languages/cypher/executor/expression/spatial_data.hpp"
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/pushdown_filters.hpp"

namespace ombrel::graph::languages::cypher::executor::where_clause {
namespace {

using datatypes::Kind;
using datatypes::Value;
using Expr = ast::Expression;
using Pred = ast::Predicate;
using ast::ComparisonOp;
using Box = std::optional<features::spatial::BoundingBox>;

// Name and argument count must match exactly, letter case included. The pointer returned is
// borrowed from `expr`.
const Expr::FunctionCall* call_named(const Expr& expr, std::string_view name, std::size_t arity) {
  const auto* call = std::get_if<Expr::FunctionCall>(&expr.kind);
  if (call == nullptr || call->name != name || call->args.size() != arity) return nullptr;
  return call;
}

const std::string* variable_of(const Expr& expr) {
  const auto* variable = std::get_if<Expr::Variable>(&expr.kind);
  return variable == nullptr ? nullptr : &variable->name;
}

// The one positive shape is `contains(a, b) <> false`, with the literal on the right; `<> true` or
// a bare comparison of another kind gives nothing. Each NOT around it flips `negated`, so `NOT
// (contains(a, b) <> false)` gives negated = true and a second NOT brings it back to false.
std::optional<ContainsFilterSpec> contains_leaf(const Pred& leaf) {
  if (const auto* negation = std::get_if<Pred::Not>(&leaf.kind)) {
    auto spec = contains_leaf(*negation->operand);
    if (spec) spec->negated = !spec->negated;
    return spec;
  }
  const auto* comparison = std::get_if<Pred::Comparison>(&leaf.kind);
  if (comparison == nullptr || comparison->op != ComparisonOp::NotEquals) return std::nullopt;
  const auto* literal = std::get_if<Expr::Literal>(&comparison->right.kind);
  if (literal == nullptr || !literal->value.is(Kind::Boolean) || literal->value.as_boolean()) return std::nullopt;
  const auto* call = call_named(comparison->left, "contains", 2);
  if (call == nullptr) return std::nullopt;
  const std::string* container = variable_of(call->args[0]);
  if (container == nullptr) return std::nullopt;
  // A variable as target means a second node, looked up on each row; a constant point is prepared
  // here once and lets retain_contains_rows test the rows in a batch.
  if (const std::string* target = variable_of(call->args[1])) return ContainsFilterSpec{*container, *target};
  if (auto point = extract_point_constants(call->args[1])) return ContainsFilterSpec{*container, *point};
  return std::nullopt;
}

// The node, its latitude and longitude properties and the centre of a distance call.
std::optional<DistanceFilterSpec> distance_call(const Expr& expr) {
  // Two shapes are known: `distance(n.lat, n.lon, 59.9, 10.7)` and `distance(point(n.lat, n.lon),
  // point(59.9, 10.7))`. The node's side must come first; with the constant centre first the call
  // is not recognised and the general evaluator judges it.
  const auto* call = std::get_if<Expr::FunctionCall>(&expr.kind);
  if (call == nullptr || call->name != "distance") return std::nullopt;
  std::optional<ConstantPoint> centre;
  const Expr* latitude = nullptr;
  const Expr* longitude = nullptr;
  if (call->args.size() == 4) {
    const auto lat = number_constant(call->args[2]);
    const auto lon = number_constant(call->args[3]);
    if (lat && lon) centre = ConstantPoint{*lat, *lon};
    latitude = &call->args[0];
    longitude = &call->args[1];
  } else if (const auto* point = call->args.size() == 2 ? call_named(call->args[0], "point", 2) : nullptr) {
    centre = extract_point_constants(call->args[1]);
    latitude = &point->args[0];
    longitude = &point->args[1];
  }
  // Wherever `centre` is set, both expression pointers are set too, so this check must stay ahead
  // of the dereferences below.
  if (!centre) return std::nullopt;
  const auto lat = extract_prop_access(*latitude);
  const auto lon = extract_prop_access(*longitude);
  // A specification names a single variable, so latitude and longitude must be read from the same
  // one: `point(a.lat, b.lon)` gives nothing.
  if (!lat || !lon || lat->first != lon->first) return std::nullopt;
  return DistanceFilterSpec{.variable = lat->first, .latitude = lat->second, .longitude = lon->second,
                            .centre = *centre};
}

// Only upper bounds are served, and the two ways of writing them are brought to one form: `500 >=
// distance(...)` becomes distance <= 500 with inclusive = true. For `distance(...) > 500` the
// sides are read the other way round, the distance call lands in `bound`, is no number constant,
// and nothing is returned.
std::optional<DistanceFilterSpec> distance_leaf(const Pred& leaf) {
  const auto* comparison = std::get_if<Pred::Comparison>(&leaf.kind);
  if (comparison == nullptr) return std::nullopt;
  const bool upper_on_right = comparison->op == ComparisonOp::LessThan || comparison->op == ComparisonOp::LessThanEq;
  const bool upper_on_left =
      comparison->op == ComparisonOp::GreaterThan || comparison->op == ComparisonOp::GreaterThanEq;
  if (!upper_on_right && !upper_on_left) return std::nullopt;
  const Expr& call = upper_on_right ? comparison->left : comparison->right;
  const Expr& bound = upper_on_right ? comparison->right : comparison->left;
  const auto threshold = number_constant(bound);
  auto spec = threshold ? distance_call(call) : std::nullopt;
  if (!spec) return std::nullopt;
  spec->threshold = *threshold;
  spec->inclusive = comparison->op == ComparisonOp::LessThanEq || comparison->op == ComparisonOp::GreaterThanEq;
  return spec;
}

// A leaf, or a leaf that is one operand of the outermost AND (the left tried first), the other
// operand becoming the residual.
template <class Spec, class Leaf>
std::optional<Spec> leaf_or_conjunct(const Pred& folded, const Leaf& leaf) {
  // Only the outermost AND is opened. In `(A AND B) AND C` the left operand is itself an AND,
  // which no leaf test accepts, so only C can be recognised, with `A AND B` as the residual. The
  // residual points into `folded`, which must outlive the specification. For a lone leaf it stays
  // null.
  const auto* conjunction = std::get_if<Pred::And>(&folded.kind);
  if (conjunction == nullptr) return leaf(folded);
  if (auto spec = leaf(*conjunction->left)) {
    spec->residual = &*conjunction->right;
    return spec;
  }
  if (auto spec = leaf(*conjunction->right)) {
    spec->residual = &*conjunction->left;
    return spec;
  }
  return std::nullopt;
}

// The node's cached spatial data; none for a missing binding or node, or no spatial data.
NodeSpatialCache::Entry spatial_data(const CypherExecutor& executor, const ResultRow& row, std::string_view name) {
  const std::uint32_t* node = row.nodes.get(name);
  if (node == nullptr) return nullptr;
  // The lookup has two levels: an empty optional means the node was never cached, while a null
  // entry inside it means the node is cached as having no spatial data. Only the first case
  // triggers the fill, so nodes without data are not loaded again on each row.
  if (auto cached = executor.spatial_cache.find(*node)) return std::move(*cached);
  executor.ensure_node_spatial_cached(*node);
  return executor.spatial_cache.find(*node).value_or(nullptr);
}

bool outside(const Box& box, const ConstantPoint& point) {
  // The point is (latitude, longitude) while the box has longitude on x and latitude on y. With x
  // from 10 to 11 and y from 59 to 60, the point (59.5, 12) is outside because 12 > 11. A point on
  // the border is not outside, and without a box nothing is ruled out, which leaves the decision
  // to the exact test.
  const auto [lat, lon] = point;
  return box && (lon < box->min.x || lon > box->max.x || lat < box->min.y || lat > box->max.y);
}

bool apart(const Box& a, const Box& b) {
  // Boxes that merely touch are not apart, and a missing box on either side gives false, so the
  // geometry test still runs.
  return a && b && (b->min.x > a->max.x || a->min.x > b->max.x || b->min.y > a->max.y || a->min.y > b->max.y);
}

bool holds_point(const BoxedGeometry& container, const ConstantPoint& point) {
  // The geometry test takes longitude before latitude, hence `second` before `first`. The box test
  // comes first because it is far cheaper.
  return !outside(container.box, point) && features::spatial::geometry_contains_point(*container.geometry,
                                                                                      point.second, point.first);
}

// The geometry of `node` when its bounding box may hold `point`; nothing when the node has no
// geometry or the box rules the point out. Most nodes are ruled out under the shard's read
// lock, without taking a reference to their data.
SharedGeometry container_near(const CypherExecutor& executor, std::uint32_t node, const ConstantPoint& point) {
  // The first pass answers for a cached node. Otherwise the entry is filled and the second pass
  // reads it; if it is still absent, the answer is null. The inner block ends the read lock before
  // the fill, since a fill that locks the same shard for writing would wait on this thread's own
  // lock.
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      const NodeSpatialCache::Shard& shard = executor.spatial_cache.spatial_shard(node);
      const std::shared_lock lock(shard.mutex);
      if (const auto found = shard.entries.find(node); found != shard.entries.end()) {
        const NodeSpatialData* data = found->second.get();
        if (data == nullptr || !data->geometry || outside(data->geometry->box, point)) return nullptr;
        // The shared pointer is copied while the lock is held, so the geometry stays alive for the
        // caller's test after the lock is gone.
        return data->geometry->geometry;
      }
    }
    executor.ensure_node_spatial_cached(node);
  }
  return nullptr;
}

// The verdicts of contains(node, point) for many nodes (kNoIndex: no node, false), taken shard
// by shard of the spatial cache under one read lock each: most boxes miss the point, and a lock
// per node would cost more than its test. Nodes not yet cached, and the few whose box may hold
// the point, are judged after the shard's lock is released.
class PointContainment {
 public:
  PointContainment(const CypherExecutor& executor, const ConstantPoint& point) : executor_(executor), point_(point) {}

  // Works in three steps: cached nodes are sorted out shard by shard, uncached ones are then
  // loaded one at a time, and last the exact test runs on what is left in near_, with no lock
  // held. The result is parallel to `nodes`. uncached_ and near_ hold positions in this call's
  // `nodes` and are not emptied, so one object serves one call.
  std::vector<char> verdicts(std::span<const std::uint32_t> nodes) {
    std::vector<char> held(nodes.size(), 0);
    for (const std::vector<std::uint32_t>& positions : by_shard(nodes)) {
      if (positions.empty()) continue;
      // Any position of the group finds the shard, as by_shard grouped them by shard index.
      const NodeSpatialCache::Shard& shard = executor_.spatial_cache.spatial_shard(nodes[positions.front()]);
      std::shared_lock lock(shard.mutex);
      for (const std::uint32_t at : positions) judge_cached(shard, nodes[at], at);
    }
    for (const std::uint32_t at : uncached_) {
      const SharedGeometry geometry = container_near(executor_, nodes[at], point_);
      near_.emplace_back(at, geometry);
    }
    for (const auto& [at, geometry] : near_) {
      // container_near may have added a null geometry for a node without data or with its box off
      // the point, so null is checked here and counts as not held.
      held[at] = geometry != nullptr &&
                 features::spatial::geometry_contains_point(*geometry, point_.second, point_.first);
    }
    return held;
  }

 private:
  // The positions of the nodes in each shard, in order.
  static std::vector<std::vector<std::uint32_t>> by_shard(std::span<const std::uint32_t> nodes) {
    std::vector<std::vector<std::uint32_t>> shards(NodeSpatialCache::kShards);
    for (std::uint32_t at = 0; at < nodes.size(); ++at) {
      // Positions without a node join no shard, so their verdict keeps the initial 0.
      if (nodes[at] != storage::kNoIndex) shards[NodeSpatialCache::shard_index(nodes[at])].push_back(at);
    }
    return shards;
  }

  // Under the shard's lock: a cached node whose box may hold the point joins near_, one never
  // cached joins uncached_, any other is not held.
  void judge_cached(const NodeSpatialCache::Shard& shard, std::uint32_t node, std::uint32_t at) {
    // Absence from the map and a null entry differ: the first means not loaded yet and is put off,
    // the second means loaded without spatial data and is a final no.
    const auto found = shard.entries.find(node);
    if (found == shard.entries.end()) {
      uncached_.push_back(at);
      return;
    }
    const NodeSpatialData* data = found->second.get();
    if (data == nullptr || !data->geometry || outside(data->geometry->box, point_)) return;
    // Copying the shared pointer keeps the geometry alive until verdicts tests it, after this lock
    // has been released.
    near_.emplace_back(at, data->geometry->geometry);
  }

  const CypherExecutor& executor_;
  ConstantPoint point_;
  std::vector<std::uint32_t> uncached_;
  std::vector<std::pair<std::uint32_t, SharedGeometry>> near_;
};

// Whether the row's container holds the target node. Missing data answers false.
bool contains_on_row(const CypherExecutor& executor, const ResultRow& row, const ContainsFilterSpec& spec) {
  // Must be called only when the target is a variable name, since std::get throws on a constant
  // point; retain_contains_rows sends points down its batch road. The entries held here keep both
  // nodes' data alive during the test.
  const auto container = spatial_data(executor, row, spec.variable);
  if (container == nullptr || !container->geometry) return false;
  const BoxedGeometry& outer = *container->geometry;
  const auto target = spatial_data(executor, row, std::get<std::string>(spec.target));
  if (target == nullptr) return false;
  // A target with a location is judged as that point, even if it has a geometry as well.
  if (target->location) return holds_point(outer, {target->location->lat, target->location->lon});
  if (!target->geometry) return false;
  if (apart(outer.box, target->geometry->box)) return false;
  const auto held = features::spatial::geometry_contains_geometry(*outer.geometry, *target->geometry->geometry);
  // The geometry test may give no verdict, which counts as not contained.
  return held.value_or(false);
}

// An unbound variable, a vanished node or a missing coordinate gives false, so the row is dropped.
// `less_than` is not read here, because distance_leaf produces upper bounds only.
bool within_distance(const CypherExecutor& executor, const ResultRow& row, const DistanceFilterSpec& spec) {
  const std::uint32_t* node = row.nodes.get(spec.variable);
  if (node == nullptr) return false;
  const auto view = executor.graph.backend.node_view(*node);
  if (!view) return false;
  const auto lat = stored_coordinate(*view, spec.latitude);
  const auto lon = stored_coordinate(*view, spec.longitude);
  if (!lat || !lon) return false;
  const double metres = features::spatial::geodesic_distance(*lat, *lon, spec.centre.first, spec.centre.second);
  // With a threshold of 500, a distance of exactly 500 passes only when the bound is inclusive.
  return metres < spec.threshold || (spec.inclusive && metres == spec.threshold);
}

}  // namespace

std::optional<double> number_constant(const ast::Expression& expr) {
  const auto* literal = std::get_if<Expr::Literal>(&expr.kind);
  if (literal == nullptr) return std::nullopt;
  const Value& value = literal->value;
  // Integers are widened to a double, exact up to 2^53; beyond that neighbours merge, so
  // 9007199254740993 becomes 9007199254740992. Other literals, such as strings, Booleans and null,
  // give nothing.
  if (value.is(Kind::Float64)) return value.as_float64();
  if (value.is(Kind::Int64)) return static_cast<double>(value.as_int64());
  if (value.is(Kind::UniqueId)) return static_cast<double>(value.as_unique_id());
  return std::nullopt;
}

std::optional<ConstantPoint> extract_point_constants(const ast::Expression& expr) {
  // A Point literal is taken as it is; a `point(a, b)` call is read with latitude first. Both end
  // as the same (latitude, longitude) pair.
  if (const auto* literal = std::get_if<Expr::Literal>(&expr.kind); literal != nullptr && literal->value.is(Kind::Point)) {
    const datatypes::Point& point = literal->value.as_point();
    return ConstantPoint{point.lat, point.lon};
  }
  const auto* call = call_named(expr, "point", 2);
  if (call == nullptr) return std::nullopt;
  const auto lat = number_constant(call->args[0]);
  const auto lon = number_constant(call->args[1]);
  if (!lat || !lon) return std::nullopt;
  return ConstantPoint{*lat, *lon};
}

std::optional<std::pair<std::string, std::string>> extract_prop_access(const ast::Expression& expr) {
  const auto* access = std::get_if<Expr::PropertyAccess>(&expr.kind);
  if (access == nullptr) return std::nullopt;
  return std::pair{access->variable, access->property};
}

std::optional<ContainsFilterSpec> try_extract_contains_filter(const ast::Predicate& folded) {
  return leaf_or_conjunct<ContainsFilterSpec>(folded, contains_leaf);
}

std::optional<DistanceFilterSpec> try_extract_distance_filter(const ast::Predicate& folded) {
  return leaf_or_conjunct<DistanceFilterSpec>(folded, distance_leaf);
}

void retain_contains_rows(const CypherExecutor& executor, std::vector<ResultRow>& rows,
                          const ContainsFilterSpec& spec) {
  const auto* point = std::get_if<ConstantPoint>(&spec.target);
  if (point == nullptr) {
    // A row goes when its verdict equals `negated`. Without negation a false verdict drops it;
    // with negation a true one does, so rows with missing spatial data, whose verdict is false,
    // are kept.
    std::erase_if(rows, [&](const ResultRow& row) { return contains_on_row(executor, row, spec) == spec.negated; });
    return;
  }
  // Rows that don't bind the variable as a node keep kNoIndex and get the verdict false, so
  // `nodes` and the verdicts stay aligned with the rows by position.
  std::vector<std::uint32_t> nodes(rows.size(), storage::kNoIndex);
  for (std::size_t at = 0; at < rows.size(); ++at) {
    if (const std::uint32_t* node = rows[at].nodes.get(spec.variable)) nodes[at] = *node;
  }
  const std::vector<char> held = PointContainment(executor, *point).verdicts(nodes);
  std::size_t kept = 0;
  // Compacts in place and in order. `kept` never passes `at`, so no unread row is overwritten:
  // with verdicts 1, 0, 1 and no negation, row 2 moves to slot 1 and the size becomes 2. The check
  // before the move avoids moving a row onto itself.
  for (std::size_t at = 0; at < rows.size(); ++at) {
    if (static_cast<bool>(held[at]) == spec.negated) continue;
    if (kept != at) rows[kept] = std::move(rows[at]);
    ++kept;
  }
  rows.resize(kept);
}

void retain_distance_rows(const CypherExecutor& executor, std::vector<ResultRow>& rows,
                          const DistanceFilterSpec& spec) {
  // Each row reads its coordinates from the stored node, without the spatial cache that the
  // containment tests use.
  std::erase_if(rows, [&](const ResultRow& row) { return !within_distance(executor, row, spec); });
}

}  // namespace ombrel::graph::languages::cypher::executor::where_clause
