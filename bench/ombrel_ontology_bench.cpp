// Reading a declared ontology of schema size (256 and 512 classes, the most a declaration may
// hold, each with properties and a parent, and half as many relationships) in its two roads:
// the metadata head's record reader beside the same text read as a plain JSON document, and a
// manifest document's checked conversion beside the JSON-to-value conversion that precedes it.
// Each is also timed on twice the input. The best of a few rounds, alternated.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "common/json/decode.hpp"
#include "common/json/writer.hpp"
#include "ombrel/graph/ontology/ontology_document.hpp"
#include "ombrel/graph/ontology/ontology_json.hpp"
#include "ombrel/param/json_conversion.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"

namespace {

namespace json = common::json;
using ombrel::graph::ontology::OntologyStore;

constexpr int kRounds = 7;
constexpr int kRepeats = 20;  // reads per timing, so that one timing spans milliseconds

// A music-library-like vocabulary: classes in chains of four under a root, each with four typed
// properties, two of them required; a relationship per two classes with bounds and exemptions.
nlohmann::json document_of(int classes) {
  nlohmann::json doc{{"version", 2}};
  for (int c = 0; c < classes; ++c) {
    nlohmann::json cls{{"description", fmt::format("class number {}", c)},
                       {"required_properties", {"title", "year"}},
                       {"property_types", {{"title", "string"}, {"year", "int"}, {"bpm", "float"}, {"added", "date"}}},
                       {"enforcement", "warn"}};
    if (c % 4 != 0) cls["is_a"] = fmt::format("C{}", c - 1);
    doc["classes"][fmt::format("C{}", c)] = std::move(cls);
  }
  for (int r = 0; r < classes / 2; ++r) {
    doc["relationships"][fmt::format("R{}", r)] = {
        {"domain", fmt::format("C{}", 2 * r)},
        {"range", fmt::format("C{}", 2 * r + 1)},
        {"cardinality", {{"min", 0}, {"max", 8}}},
        {"enforcement", {{"cardinality", "error"}}},
        {"exempt", {{"required_properties", {fmt::format("C{}", 2 * r)}}}}};
  }
  return doc;
}

struct Inputs {
  nlohmann::json document;
  ombrel::datatypes::Value value;
  std::string head;  // the store's head text, as a portable file holds it
};

Inputs inputs_of(int classes) {
  Inputs in{document_of(classes), {}, {}};
  auto value = ombrel::param::json_value_to_ombrel_value(in.document);
  if (!value) std::abort();
  in.value = std::move(*value);
  auto store = ombrel::graph::ontology::ontology_from_value(in.value);
  if (!store || store->classes.size() != static_cast<std::size_t>(classes)) std::abort();
  in.head = json::sorted_members(json::encode(*store, json::Layout::kCompact), json::Layout::kCompact);
  return in;
}

template <class Read>
auto repeated(Read read) {
  return [read] {
    for (int i = 0; i < kRepeats; ++i) benchmark::DoNotOptimize(read());
  };
}

void bench_ontology(benchmark::State& state) {
  const Inputs small = inputs_of(256);
  const Inputs large = inputs_of(512);
  auto head_read = [](const Inputs& in) { return repeated([&in] { return json::decode<OntologyStore>(in.head); }); };
  auto document_read = [](const Inputs& in) {
    return repeated([&in] { return ombrel::graph::ontology::ontology_from_value(in.value); });
  };
  double head = 0, parse = 0, head_small = 0, head_large = 0;
  double document = 0, convert = 0, document_small = 0, document_large = 0;
  for (auto _ : state) {
    std::tie(head, parse) = bench_support::best_seconds(
        kRounds, head_read(large), repeated([&] { return json::decode<json::Value>(large.head); }));
    std::tie(head_small, head_large) = bench_support::best_seconds(kRounds, head_read(small), head_read(large));
    std::tie(document, convert) = bench_support::best_seconds(
        kRounds, document_read(large),
        repeated([&] { return ombrel::param::json_value_to_ombrel_value(large.document); }));
    std::tie(document_small, document_large) =
        bench_support::best_seconds(kRounds, document_read(small), document_read(large));
  }
  state.counters["head_read_s"] = head;
  state.counters["document_read_s"] = document;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_ontology_head_read_vs_json_parse"] = head / parse;
  state.counters["FIGURE_ontology_head_read_growth_2x"] = head_large / head_small;
  state.counters["FIGURE_ontology_document_vs_value_conversion"] = document / convert;
  state.counters["FIGURE_ontology_document_growth_2x"] = document_large / document_small;
}
BENCHMARK(bench_ontology)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
