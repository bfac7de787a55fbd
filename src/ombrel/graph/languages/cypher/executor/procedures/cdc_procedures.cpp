/*
 * Serves the change-data-capture procedures by turning a name and its parameters into work on the
 * graph's change log and into result rows. Control enters through execute_mutating_procedure,
 * which needs a writable graph and switches capture on or off, or through execute_cdc_procedure,
 * which reads a const graph. Both share graph.cdc_log, whose presence means capture is on, and
 * graph.cdc_handoff, the position left behind when capture stops. Enabling also puts a recording
 * layer around graph.backend, and disabling removes it unless journaling still needs it.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/cdc_procedures.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/text/utf8.hpp"
#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/cdc/cdc_cursor.hpp"
#include "ombrel/graph/cdc/cdc_log.hpp"
#include "ombrel/graph/cdc/cdc_selector.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/write/write_scope.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::debug_string;
using datatypes::Kind;
using storage::backend::GraphBackend;
using storage::recording::RecordingGraph;

// Used for calls refused by scope, parameter names, parameter types or routing; invalid_argument
// covers a disk graph and the log's own refusals of a capacity or a configuration.
OmError refusal(std::string text) { return OmError(OmError::CypherExecution{std::move(text), std::nullopt}); }
OmError invalid_argument(std::string text) { return OmError(OmError::Argument{std::move(text)}); }

// T is the success type of the calling function and has to be spelled out, because the text alone
// gives nothing to deduce it from.
template <class T>
std::expected<T, OmError> refused(std::string text) {
  return std::unexpected(refusal(std::move(text)));
}

// The parameter under `key`; nullptr when it is missing or Null.
const Value* param(const PropMap& params, std::string_view key) {
  // An explicit null therefore acts like an omitted key and selects the default, although
  // reject_unknown_keys still checks the name of a key whose value is null.
  const Value* value = params.get(key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

// Rows carry counts as Int64, so n has to stay at or below 2^63 - 1; a larger one would come out
// negative.
Value count(std::uint64_t n) { return Value::int64(static_cast<std::int64_t>(n)); }

// Anything other than Full reads as "off", so a further enumerator would need its own branch here.
std::string_view enrichment_text(cdc::Enrichment enrichment) {
  return enrichment == cdc::Enrichment::Full ? "full" : "off";
}

// A missing value means Off. Case is ignored, so 'FULL' gives Full, while the final error quotes
// the text as the caller wrote it.
std::expected<cdc::Enrichment, std::string> parse_enrichment(const Value* value) {
  if (value == nullptr) return cdc::Enrichment::Off;
  if (!value->is(Kind::String)) {
    return std::unexpected(
        fmt::format("db.cdc.enable: 'enrichment' must be the string 'off' or 'full', got {}.", debug_string(*value)));
  }
  const std::string lowered = common::text::to_lower(value->as_string());
  if (lowered == "off") return cdc::Enrichment::Off;
  if (lowered == "full") return cdc::Enrichment::Full;
  // 'diff' is recognised only to give a fuller explanation; it is refused like any other
  // unsupported mode.
  if (lowered == "diff") {
    return std::unexpected(std::string(
        "db.cdc.enable: 'enrichment' does not accept 'diff'. Neo4j's third txLogEnrichment value narrows the recorded "
        "before-image to the properties that changed, which saves ring bytes but not capture work — the diff is "
        "computed *from* the full before-image, so the read this mode exists to avoid still happens. Ombrel offers "
        "the two modes whose cost differs: 'off' (after-image only) and 'full' (before and after). A consumer that "
        "wants a diff can compute one from a 'full' event, where both sides are present."));
  }
  return std::unexpected(fmt::format(
      "db.cdc.enable: '{}' is not a change-capture enrichment mode. Accepted: 'off' (after-image only, the default), "
      "'full' (before and after images).",
      value->as_string()));
}

// A positive count from a UniqueId or an Int64 above 0; none when `value` is not one. A
// UniqueId of 0 passes, for the caller's own bound to judge.
std::optional<std::uint64_t> positive_count(const Value& value) {
  if (value.is(Kind::UniqueId)) return value.as_unique_id();
  // The sign is tested before the cast, since -1 would otherwise turn into 2^64 - 1. Other kinds
  // fall through to none, so a float such as 10.0 is refused even though it is whole.
  if (value.is(Kind::Int64) && value.as_int64() > 0) return static_cast<std::uint64_t>(value.as_int64());
  return std::nullopt;
}

// Success has two forms: an empty optional when no capacity was given, which lets enable fill in
// the default, or the number itself. The upper bound is not tested here but by cdc::check_capacity
// in enable.
std::expected<std::optional<std::uint64_t>, std::string> parse_capacity(const Value* value) {
  if (value == nullptr) return std::nullopt;
  if (auto capacity = positive_count(*value)) return capacity;
  return std::unexpected(fmt::format("db.cdc.enable: 'capacity' must be a positive integer number of events, got {}.",
                                     debug_string(*value)));
}

constexpr std::string_view kDiskRefusal =
    "change data capture is not supported for storage='disk'. A disk graph commits by publishing an immutable "
    "generation, so its change boundary is that publish rather than the per-mutation write capture this stream is "
    "derived from — enabling here would report a stream that silently missed writes. Use an in-memory or mapped "
    "graph for change data capture.";

// The scope, the parameters, the storage kind and the capacity are all checked before the log or
// the backend is touched, so a call refused by one of them leaves capture as it was.
std::expected<ProcedureRow, OmError> enable(dir_graph::DirGraph& graph, const PropMap& params) {
  if (auto scoped = write_scope::reject_graph_wide_write(graph, "db.cdc.enable"); !scoped) {
    return refused<ProcedureRow>(std::move(scoped.error()));
  }
  if (auto keys = reject_unknown_keys("db.cdc.enable", params, {"capacity", "enrichment"}); !keys) {
    return refused<ProcedureRow>(std::move(keys.error()));
  }
  auto enrichment = parse_enrichment(param(params, "enrichment"));
  if (!enrichment) return refused<ProcedureRow>(std::move(enrichment.error()));
  auto given = parse_capacity(param(params, "capacity"));
  if (!given) return refused<ProcedureRow>(std::move(given.error()));
  // The innermost backend is asked because graph.backend may itself be a recording layer around
  // the real storage.
  if (graph.backend.innermost().disk() != nullptr) return std::unexpected(invalid_argument(std::string(kDiskRefusal)));
  // Settings do not carry over from a running log. After enable({capacity: 5000}), a call of
  // enable({enrichment: 'full'}) asks for kDefaultCapacity again, and leaving out enrichment
  // likewise asks for Off.
  const std::uint64_t capacity = given->value_or(cdc::kDefaultCapacity);
  if (auto bounded = cdc::check_capacity(capacity); !bounded) return std::unexpected(invalid_argument(bounded.error()));

  std::uint64_t epoch = 0;
  std::uint64_t seq = 0;
  // A running log is reconfigured in place instead of being replaced. Its status is read
  // afterwards, so the returned epoch and cursor describe the log as it now stands.
  if (graph.cdc_log) {
    if (auto changed = graph.cdc_log->reconfigure(capacity, *enrichment); !changed) {
      return std::unexpected(invalid_argument(changed.error()));
    }
    const auto status = graph.cdc_log->status();
    epoch = status.epoch;
    seq = status.current;
  } else {
    // The new log receives the position saved by the last disable, if there was one. The returned
    // cursor pairs the new epoch with sequence 0, as seq is not changed on this branch.
    auto log = cdc::CdcLog::create(capacity, *enrichment, graph.cdc_handoff);
    if (!log) return std::unexpected(invalid_argument(log.error()));
    // This runs only once the log exists, so a failed creation leaves the backend unwrapped. A
    // backend that already records, for instance for journaling, is kept, which avoids a second
    // layer.
    if (!graph.backend.is_recording()) graph.backend = GraphBackend::recording(std::move(graph.backend), false, false);
    epoch = (*log)->status().epoch;
    graph.cdc_log = std::move(*log);
  }
  // Runs for new and reconfigured logs alike, so going from 'full' to 'off' also stops the capture
  // of before-images.
  if (auto* recording = std::get_if<RecordingGraph>(&graph.backend.storage_mut())) {
    recording->before_images = *enrichment == cdc::Enrichment::Full;
  }
  return ProcedureRow{{"enabled", Value::boolean(true)},
                      {"epoch", count(epoch)},
                      {"capacity", count(capacity)},
                      {"enrichment", Value::string(enrichment_text(*enrichment))},
                      {"cursor", Value::string(cdc::encode_cursor(epoch, seq))}};
}

// Calling this with capture already off succeeds and reports wasEnabled as false; the saved
// handoff then stays untouched.
std::expected<ProcedureRow, OmError> disable(dir_graph::DirGraph& graph, const PropMap& params) {
  if (auto scoped = write_scope::reject_graph_wide_write(graph, "db.cdc.disable"); !scoped) {
    return refused<ProcedureRow>(std::move(scoped.error()));
  }
  if (auto keys = reject_unknown_keys("db.cdc.disable", params, {}); !keys) {
    return refused<ProcedureRow>(std::move(keys.error()));
  }
  const bool was_enabled = graph.cdc_log != nullptr;
  if (was_enabled) {
    // The position has to be saved before the log is dropped. The next enable passes it to the new
    // log, and query passes it to the cursor decoder.
    const auto status = graph.cdc_log->status();
    graph.cdc_handoff = cdc::CdcHandoff{status.epoch, status.current};
    graph.cdc_log.reset();
  }
  if (auto* recording = std::get_if<RecordingGraph>(&graph.backend.storage_mut())) {
    recording->before_images = false;
    // Journaling uses the same recording layer, so the layer is unwrapped only when journaling is
    // off. The pointer refers into graph.backend and must not be used after this assignment.
    if (!recording->journaling) graph.backend = std::move(*recording).take_inner();
  }
  return ProcedureRow{{"enabled", Value::boolean(false)}, {"wasEnabled", Value::boolean(was_enabled)}};
}

// Both forms list the same seven columns in the same order. With capture off the unknown ones are
// Null, not 0, so they can't be mistaken for an empty log.
ProcedureRow status_row(const std::optional<cdc::CdcStatus>& status) {
  if (!status) {
    return {{"enabled", Value::boolean(false)}, {"epoch", Value()},    {"capacity", Value()}, {"enrichment", Value()},
            {"buffered", Value()},              {"earliest", Value()}, {"current", Value()}};
  }
  return {{"enabled", Value::boolean(true)},
          {"epoch", count(status->epoch)},
          {"capacity", count(status->capacity)},
          {"enrichment", Value::string(enrichment_text(status->enrichment))},
          {"buffered", count(status->buffered)},
          {"earliest", count(status->earliest)},
          {"current", count(status->current)}};
}

// The position just before the oldest retained change.
std::uint64_t before_earliest(const cdc::CdcStatus& status) { return status.earliest == 0 ? 0 : status.earliest - 1; }

// The properties of a state as a Map; Null without the state.
template <class State>
Value properties_map(const std::optional<State>& state) {
  return state ? Value::map(PropMap::from_pairs(state->properties)) : Value();
}

// Both keys are present in every event, and an image that was not captured or does not exist shows
// as Null. It serves node and relationship changes alike, as both have before and after.
template <class Change>
Value state_map(const Change& change) {
  return Value::map(PropMap::from_pairs({{"before", properties_map(change.before)}, {"after", properties_map(change.after)}}));
}

// Node and relationship events share one layout of twelve columns, with Null in those of the other
// element type. The id is a cursor at the event's own sequence number, so a consumer can pass the
// last id it handled as 'from' to continue.
ProcedureRow event_row(const cdc::CdcEvent& event, std::uint64_t epoch) {
  ProcedureRow row{{"id", Value::string(cdc::encode_cursor(epoch, event.seq))},
                   {"seq", count(event.seq)},
                   {"operation", Value::string(cdc::operation_text(event.operation))}};
  if (const auto* node = std::get_if<cdc::NodeChange>(&event.change)) {
    row.insert(row.end(), {{"elementType", Value::string("node")},
                           {"nodeType", Value::string(node->node_type)},
                           {"nodeId", node->id},
                           {"relationshipType", Value()},
                           {"srcType", Value()},
                           {"srcId", Value()},
                           {"tgtType", Value()},
                           {"tgtId", Value()},
                           {"state", state_map(*node)}});
    return row;
  }
  // std::get throws when the change is neither a node nor a relationship, so another alternative
  // in the variant needs its own branch above.
  const auto& edge = std::get<cdc::RelationshipChange>(event.change);
  row.insert(row.end(), {{"elementType", Value::string("relationship")},
                         {"nodeType", Value()},
                         {"nodeId", Value()},
                         {"relationshipType", Value::string(edge.relationship_type)},
                         {"srcType", Value::string(edge.src_type)},
                         {"srcId", edge.src_id},
                         {"tgtType", Value::string(edge.tgt_type)},
                         {"tgtId", edge.tgt_id},
                         {"state", state_map(edge)}});
  return row;
}

// Needs an enabled log: the caller passes the status it has already found present. All parameters
// are checked before the log is read, so a bad one yields an error and no partial rows.
std::expected<std::vector<ProcedureRow>, OmError> query(const dir_graph::DirGraph& graph, const cdc::CdcStatus& status,
                                                        const PropMap& params) {
  using Rows = std::vector<ProcedureRow>;
  if (auto keys = reject_unknown_keys("db.cdc.query", params, {"from", "selectors", "maxRows"}); !keys) {
    return refused<Rows>(std::move(keys.error()));
  }
  std::vector<cdc::CdcSelector> selectors;
  if (const Value* given = param(params, "selectors")) {
    auto parsed = cdc::parse_selectors(*given);
    if (!parsed) return refused<Rows>(std::move(parsed.error()));
    selectors = std::move(*parsed);
  }
  const bool compares_images =
      std::ranges::any_of(selectors, [](const cdc::CdcSelector& s) { return !s.changes_to.empty(); });
  // Judged by the log's present setting, not event by event. Selectors without changesTo work
  // under either enrichment.
  if (status.enrichment == cdc::Enrichment::Off && compares_images) {
    return refused<Rows>(fmt::format(
        "db.cdc.query: the 'changesTo' selector compares an event's before- and after-images, and this log captures "
        "no before-image (enrichment is '{}'). Every listed property would read as newly set, so the filter would "
        "match changes it was not asked for. Restart capture with CALL db.cdc.enable({{enrichment: 'full'}}) — it "
        "keeps the epoch, so live cursors survive — and changes committed after that carry both halves.",
        enrichment_text(status.enrichment)));
  }
  // Stays empty without maxRows, which hands the read no row limit.
  std::optional<std::size_t> limit;
  if (const Value* given = param(params, "maxRows")) {
    const auto rows = positive_count(*given);
    if (!rows) {
      return refused<Rows>(fmt::format("db.cdc.query: 'maxRows' must be a positive integer number of rows, got {}.",
                                       debug_string(*given)));
    }
    limit = static_cast<std::size_t>(*rows);
  }
  // Without 'from' the read starts at the oldest retained change: an earliest of 41 gives 40, the
  // position just before it. An earliest of 0 stays 0, since subtracting would wrap around.
  std::uint64_t after = before_earliest(status);
  if (const Value* from = param(params, "from")) {
    if (!from->is(Kind::String)) {
      return refused<Rows>(fmt::format(
          "db.cdc.query: 'from' must be a cursor string from db.cdc.current() or db.cdc.earliest(), got {}.",
          debug_string(*from)));
    }
    // The decoder sees both the running log's status and the handoff, so a cursor can be judged
    // against the position where an earlier capture ended.
    auto decoded = cdc::decode_cursor(from->as_string(), status, graph.cdc_handoff);
    if (!decoded) return refused<Rows>(std::move(decoded.error()));
    after = *decoded;
  }
  Rows rows;
  // A read that gives no value produces no rows instead of an error.
  for (const auto& event : cdc::read(graph.cdc_log, after, limit, selectors).value_or(std::vector<cdc::CdcEvent>{})) {
    rows.push_back(event_row(event, status.epoch));
  }
  return rows;
}

}  // namespace

std::expected<void, std::string> reject_unknown_keys(std::string_view procedure, const PropMap& params,
                                                     std::initializer_list<std::string_view> accepted) {
  for (const auto& [key, value] : params) {
    if (std::ranges::find(accepted, std::string_view(key)) != accepted.end()) continue;
    const std::string listed = accepted.size() == 0 ? std::string("(none — this procedure takes no parameters)")
                                                    : fmt::format("{}", fmt::join(accepted, ", "));
    return std::unexpected(fmt::format("{}: unknown parameter '{}'. Accepted: {}.", procedure, key, listed));
  }
  return {};
}

// Names are matched exactly as lower-case text. The last return is reached only if the routing
// sends some other procedure here.
std::expected<ProcedureRow, OmError> execute_mutating_procedure(dir_graph::DirGraph& graph, std::string_view name,
                                                              const PropMap& params) {
  if (name == "db.cdc.enable") return enable(graph, params);
  if (name == "db.cdc.disable") return disable(graph, params);
  return refused<ProcedureRow>(
      fmt::format("internal: '{}' is not a mutating CDC procedure but was routed as one", name));
}

// The order of the tests decides the message: enable and disable are refused first, status answers
// even with capture off, and every other name meets the check for an enabled log before its own
// branch.
std::expected<std::vector<ProcedureRow>, OmError> execute_cdc_procedure(const dir_graph::DirGraph& graph,
                                                                      std::string_view name, const PropMap& params) {
  using Rows = std::vector<ProcedureRow>;
  if (name == "db.cdc.enable" || name == "db.cdc.disable") {
    return refused<Rows>(fmt::format(
        "Procedure '{}' changes graph state and cannot run on the read path. Run it as its own statement on a "
        "writable graph — a read-only transaction or a read-only graph cannot execute it.",
        name));
  }
  // Taken once, so that the enabled check, the epoch and the positions used below come from the
  // same snapshot.
  const auto status = cdc::status(graph.cdc_log);
  if (name == "db.cdc.status") {
    if (auto keys = reject_unknown_keys(name, params, {}); !keys) return refused<Rows>(std::move(keys.error()));
    return Rows{status_row(status)};
  }
  if (!status) {
    return refused<Rows>(fmt::format(
        "{}: change data capture is not enabled on this graph. Start it with CALL db.cdc.enable() — the log is opt-in "
        "runtime state, so nothing was recorded before it was enabled.",
        name));
  }
  if (name == "db.cdc.current" || name == "db.cdc.earliest") {
    if (auto keys = reject_unknown_keys(name, params, {}); !keys) return refused<Rows>(std::move(keys.error()));
    // 'earliest' gives the position before the oldest retained change, so that a query from it
    // still includes that change; 'current' gives the log's present position, for following later
    // changes only.
    const std::uint64_t seq = name == "db.cdc.current" ? status->current : before_earliest(*status);
    return Rows{{{"id", Value::string(cdc::encode_cursor(status->epoch, seq))}}};
  }
  if (name == "db.cdc.query") return query(graph, *status, params);
  return refused<Rows>(fmt::format("internal: '{}' is not a CDC read procedure but was routed as one", name));
}

}  // namespace ombrel::graph::languages::cypher::executor
