/*
 * Compares two revisions recorded in one graph and reports the entities that were added, removed
 * or changed. `execute_rev_diff` picks the candidate nodes and scans them once, gathering both the
 * findings and every revision name it meets. Only after that scan can `check_revisions` tell
 * whether the requested names exist, so the findings are not used until it has passed. They are
 * then turned into rows with sort keys, sorted, and moved into the result through the guard.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/analysis_procedures/rev_procedures.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/node_view.hpp"
#include "ombrel/graph/storage/string_interner.hpp"

namespace ombrel::graph::languages::cypher::executor::analysis_procedures {

using datatypes::Kind;
using datatypes::Value;
using storage::InternedKey;

namespace {

constexpr std::string_view kRevDiffProcedure = "rev_diff";
// `diff_row` binds by position in this list, so a column moved here must move there too.
constexpr std::string_view kRevDiffColumns[] = {"bucket", "type", "qualified_name", "name", "file", "line"};

// The node types `node_type` names: a String, or the String elements of a List; none (every
// node) for anything else and for a List without one.
std::optional<std::vector<std::string>> scoped_types(const CallParams& params) {
  const Value* scope = params.get("node_type");
  if (scope == nullptr) return std::nullopt;
  if (scope->is(Kind::String)) return std::vector<std::string>{std::string(scope->as_string())};
  if (!scope->is(Kind::List)) return std::nullopt;
  std::vector<std::string> types;
  for (const Value& item : scope->as_list()) {
    // Elements of other kinds are dropped: ['Function', 3] scopes to Function alone. A list left
    // with no names falls through to the whole graph, not to an empty scope.
    if (item.is(Kind::String)) types.emplace_back(item.as_string());
  }
  if (types.empty()) return std::nullopt;
  return types;
}

std::vector<std::uint32_t> candidates(const dir_graph::DirGraph& graph,
                                      const std::optional<std::vector<std::string>>& types) {
  std::vector<std::uint32_t> nodes;
  if (!types) {
    for (const std::uint32_t node : graph.backend.node_indices()) nodes.push_back(node);
    return nodes;
  }
  for (const std::string& type : *types) {
    const auto listed = graph.type_indices.get(type);
    // A type without an index entry adds no nodes and raises no error here.
    if (listed) nodes.insert(nodes.end(), listed->begin(), listed->end());
  }
  return nodes;
}

// One reported entity.
struct Finding {
  // The node is kept by its number and its view is fetched again when the row is built. The bucket
  // views a string literal, so it outlives the scan.
  std::uint32_t node;
  std::string_view bucket;
};

// What the scan of the candidates found.
struct RevScan {
  bool saw_revs = false;
  // The transparent comparator lets `contains` take a string_view without building a string for
  // each lookup.
  std::set<std::string, std::less<>> known;  // every revision named, in byte order
  std::vector<Finding> findings;             // in scan order
};

// The bucket of an entity present at the positions `from` and `to` of its `revs` list.
std::optional<std::string_view> bucket_of(const storage::NodeView& view, std::optional<std::size_t> from,
                                          std::optional<std::size_t> to, InternedKey fingerprints) {
  // An entity present at neither revision has no bucket. With from 'v1' and to 'v2', a `revs` list
  // of ["v2"] gives "added", and ["v1"] gives "removed".
  if (!from) return to ? std::optional<std::string_view>("added") : std::nullopt;
  if (!to) return "removed";
  const auto prints = view.get_value(fingerprints);
  // From here the entity exists at both revisions, and only its fingerprints can tell whether it
  // changed. Without a list of them there is nothing to compare, so it is not reported.
  if (!prints || !prints->is(Kind::List)) return std::nullopt;
  const std::span<const Value> list = prints->as_list();
  // The fingerprint list runs parallel to `revs`. With revs ["v1", "v2"] and prints ["a", "b"],
  // positions 0 and 1 differ and the entity is "changed"; with ["a", "a"] it is left out. A list
  // too short for either position is treated as no evidence of change, and the bounds are tested
  // before the elements are read.
  if (*from >= list.size() || *to >= list.size() || list[*from] == list[*to]) return std::nullopt;
  return "changed";
}

std::expected<RevScan, std::string> scan_revisions(const dir_graph::DirGraph& graph,
                                                   std::span<const std::uint32_t> nodes, std::string_view from,
                                                   std::string_view to, rule_procedures::RuleGuard& guard) {
  const InternedKey revs_key = InternedKey::from_name("revs");
  const InternedKey fingerprints = InternedKey::from_name("rev_fp");
  RevScan scan;
  for (const std::uint32_t node : nodes) {
    if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
    const auto view = graph.backend.node_view(node);
    if (!view) continue;
    const auto revs = view->get_value(revs_key);
    if (!revs || !revs->is(Kind::List)) continue;
    // Set for any list, even an empty one, so that `check_revisions` can tell a graph without
    // revisions from one that lacks the requested name.
    scan.saw_revs = true;
    for (const Value& rev : revs->as_list()) {
      // Names are collected from every list, whether or not the node yields a finding, because the
      // error for an unknown revision lists them all.
      if (rev.is(Kind::String) && !scan.known.contains(rev.as_string())) scan.known.emplace(rev.as_string());
    }
    const auto bucket =
        bucket_of(*view, list_position(revs->as_list(), from), list_position(revs->as_list(), to), fingerprints);
    if (bucket) scan.findings.push_back({node, *bucket});
  }
  return scan;
}

std::expected<void, std::string> check_revisions(const RevScan& scan, std::string_view from, std::string_view to) {
  if (!scan.saw_revs) {
    return std::unexpected(fmt::format(
        "CALL {}: this graph has no `revs` property \u2014 it is not a multi-rev graph. Build one with a multi-rev "
        "code-graph builder (repomill: build --revs v1,v2).",
        kRevDiffProcedure));
  }
  // `from` is tested first, so when both names are unknown the message is about `from`.
  for (const std::string_view rev : {from, to}) {
    if (scan.known.contains(rev)) continue;
    return std::unexpected(fmt::format("CALL {}: revision {} is not present in this graph. Available revs: [{}].",
                                       kRevDiffProcedure, datatypes::quoted_literal(rev), fmt::join(scan.known, ", ")));
  }
  return {};
}

// An id or title as text: a String as it stands, another kind in its display form.
std::string entity_text(const Value& value) {
  return value.is(Kind::String) ? std::string(value.as_string()) : datatypes::to_string(value);
}

// One row with its sort keys.
struct DiffRow {
  std::string_view bucket;
  std::string qualified_name;
  ResultRow row;
};

std::expected<DiffRow, std::string> diff_row(const dir_graph::DirGraph& graph, const storage::NodeView& view,
                                             std::string_view bucket, const ColumnNames& names) {
  const InternedKey type = view.node().node_type;
  const auto type_name = graph.interner.try_resolve(type);
  // A type key the interner cannot resolve fails the whole call; the row is not skipped or left
  // with an empty type.
  if (!type_name) return std::unexpected(storage::key_not_found_message(type, graph.interner.size()));
  DiffRow diff{bucket, entity_text(*view.id()), {}};
  const auto file = view.get_value(InternedKey::from_name("file_path"));
  const auto line = view.get_value(InternedKey::from_name("line_number"));
  bind_value(diff.row, names[0], Value::string(bucket));
  bind_value(diff.row, names[1], Value::string(*type_name));
  // The name is copied, not moved, because the sort still needs it in `qualified_name`.
  bind_value(diff.row, names[2], Value::string(diff.qualified_name));
  bind_value(diff.row, names[3], Value::string(entity_text(*view.title())));
  bind_value(diff.row, names[4], file.value_or(Value::null()));
  bind_value(diff.row, names[5], line.value_or(Value::null()));
  return diff;
}

}  // namespace

// The message names rev_diff whoever the caller is. The doubled braces are fmt's escape for
// literal ones.
std::expected<std::string, std::string> require_string_param(const CallParams& params, std::string_view key) {
  const Value* value = params.get(key);
  if (value == nullptr) {
    return std::unexpected(fmt::format("CALL {0}: missing required parameter '{1}'. Use map syntax \u2014 e.g. CALL "
                                       "{0}({{from: 'v1', to: 'v2'}}).",
                                       kRevDiffProcedure, key));
  }
  if (!value->is(Kind::String)) {
    return std::unexpected(fmt::format("CALL {}: parameter '{}' must be a string, got {}", kRevDiffProcedure, key,
                                       datatypes::debug_string(*value)));
  }
  return std::string(value->as_string());
}

// Elements of other kinds are skipped but still counted, which keeps the result usable as an index
// into the parallel `rev_fp` list: "v2" in ["v1", 3, "v2"] is at 2. With duplicates the first one
// wins.
std::optional<std::size_t> list_position(std::span<const Value> list, std::string_view needle) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].is(Kind::String) && list[i].as_string() == needle) return i;
  }
  return std::nullopt;
}

AnalysisRows execute_rev_diff(const dir_graph::DirGraph& graph, const CallParams& params,
                              std::span<const ast::YieldItem> yield_items, rule_procedures::RuleGuard guard) {
  const auto from = require_string_param(params, "from");
  if (!from) return std::unexpected(from.error());
  const auto to = require_string_param(params, "to");
  if (!to) return std::unexpected(to.error());
  const ColumnNames names = column_names(yield_items, kRevDiffColumns);
  const std::vector<std::uint32_t> nodes = candidates(graph, scoped_types(params));
  const auto scan = scan_revisions(graph, nodes, *from, *to, guard);
  if (!scan) return std::unexpected(scan.error());
  if (auto known = check_revisions(*scan, *from, *to); !known) return std::unexpected(known.error());
  std::vector<DiffRow> diffs;
  for (const Finding& finding : scan->findings) {
    const auto view = graph.backend.node_view(finding.node);
    if (!view) continue;
    auto diff = diff_row(graph, *view, finding.bucket, names);
    if (!diff) return std::unexpected(diff.error());
    diffs.push_back(std::move(*diff));
  }
  // Buckets sort by their text, so added comes before changed and changed before removed. The
  // stable sort keeps entities with the same bucket and id text in scan order, which makes the
  // output repeatable for the same scan.
  std::ranges::stable_sort(diffs, [](const DiffRow& a, const DiffRow& b) {
    return std::tie(a.bucket, a.qualified_name) < std::tie(b.bucket, b.qualified_name);
  });
  std::vector<ResultRow> rows;
  for (DiffRow& diff : diffs) {
    // The rows are moved out only after sorting; `guard` may refuse one, which ends the call with
    // its error.
    if (auto kept = guard.append(rows, std::move(diff.row)); !kept) return std::unexpected(kept.error());
  }
  if (auto kept = guard.rows(rows.size()); !kept) return std::unexpected(kept.error());
  return rows;
}

}  // namespace ombrel::graph::languages::cypher::executor::analysis_procedures
