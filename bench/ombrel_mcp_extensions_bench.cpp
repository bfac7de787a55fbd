// Reading the manifest's value codecs and ontology at boot, each beside its floor measured in
// the same run: boot_value_codecs over 100,000 map entries beside the engine's own build of the
// same tables (ValueCodec::map), and boot_ontology over a document of 512 classes and 10,240 relationships beside the
// read and JSON parse of the same file alone. Beside each ratio: the growth from half the input
// to all of it, which should stay near 2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/fs/read_file.hpp"
#include "common/json/value.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/languages/cypher/value_codec.hpp"
#include "ombrel/graph/ontology/ontology_store.hpp"
#include "ombrel_mcp/boot/boot_settings.hpp"
#include "ombrel_mcp/boot/value_codecs.hpp"
#include "ombrel_mcp/tools/state.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"

namespace {

namespace fs = std::filesystem;
using common::json::Value;
namespace cypher = ombrel::graph::languages::cypher;

constexpr int kRounds = 5;
constexpr int kWholeCodecs = 100;
constexpr int kEntriesPerCodec = 1'000;
// The engine holds at most 512 classes; the relationships make up the bulk of the document.
constexpr int kWholeClasses = 512;
constexpr int kRelationshipsPerClass = 20;

using Table = std::vector<std::pair<std::string, ombrel::datatypes::Value>>;

// The `extensions` of `codecs` map codecs, and the tables the engine builds them from.
struct CodecInput {
  Value extensions;
  std::vector<Table> tables;
};

CodecInput codec_input(int codecs) {
  CodecInput input;
  Value::Array list;
  for (int c = 0; c < codecs; ++c) {
    Value::Object map;
    Table table;
    for (int e = 0; e < kEntriesPerCodec; ++e) {
      map.emplace_back(fmt::format("label_{:05}", e), Value::from_i64(c * kEntriesPerCodec + e));
      table.emplace_back(map.back().first, ombrel::datatypes::Value::int64(c * kEntriesPerCodec + e));
    }
    list.push_back(Value::object({{"kind", Value::string("map")},
                                  {"map", Value::object(std::move(map))},
                                  {"property", Value::string(fmt::format("p{}", c))}}));
    input.tables.push_back(std::move(table));
  }
  input.extensions = Value::object({{"value_codecs", Value::array(std::move(list))}});
  return input;
}

std::size_t read_codecs(const CodecInput& input) {
  auto codecs = ombrel_mcp::boot::boot_value_codecs(&input.extensions);
  if (!codecs || !*codecs) {
    std::fprintf(stderr, "codecs failed: %s\n", codecs ? "none" : codecs.error().render().c_str());
    std::abort();
  }
  return (**codecs)->size();
}

void build_tables(const CodecInput& input) {
  for (std::size_t c = 0; c < input.tables.size(); ++c) {
    benchmark::DoNotOptimize(cypher::ValueCodec::map(fmt::format("p{}", c), input.tables[c]).value());
  }
}

void bench_value_codecs(benchmark::State& state) {
  const CodecInput whole = codec_input(kWholeCodecs);
  const CodecInput half = codec_input(kWholeCodecs / 2);
  if (read_codecs(whole) != static_cast<std::size_t>(kWholeCodecs)) {
    state.SkipWithError("codecs were lost");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(read_codecs(whole));
  const auto [read_seconds, build_seconds] =
      bench_support::best_thread_cpu_seconds(kRounds, [&] { read_codecs(whole); }, [&] { build_tables(whole); });
  const auto [twice, once] =
      bench_support::best_thread_cpu_seconds(kRounds, [&] { read_codecs(whole); }, [&] { read_codecs(half); });
  state.counters["read_ms"] = read_seconds * 1e3;
  state.counters["engine_build_ms"] = build_seconds * 1e3;
  state.counters["FIGURE_value_codecs_vs_engine_build"] = read_seconds / build_seconds;
  state.counters["growth_twice_the_entries"] = twice / once;
  state.counters["load_average"] = bench_support::load_average();
}

// An ontology of `classes` classes in `is_a` chains of ten, each with a typed required property,
// and kRelationshipsPerClass relationships from each class to the classes after it.
std::string ontology_text(int classes) {
  std::string text = R"({"version": 1, "classes": {)";
  for (int c = 0; c < classes; ++c) {
    const std::string parent = c % 10 != 0 ? fmt::format(R"("is_a": "C{:05}", )", c - 1) : "";
    text += fmt::format(R"({}"C{:05}": {{{}"required_properties": ["name"], "property_types": {{"name": "string"}}}})",
                        c == 0 ? "" : ", ", c, parent);
  }
  text += R"(}, "relationships": {)";
  for (int c = 0; c < classes; ++c) {
    for (int k = 1; k <= kRelationshipsPerClass; ++k) {
      text += fmt::format(R"({}"R{:05}_{:02}": {{"domain": "C{:05}", "range": "C{:05}", "required_properties": ["since"]}})",
                          c == 0 && k == 1 ? "" : ", ", c, k, c, (c + k) % classes);
    }
  }
  return text + "}}";
}

std::size_t read_ontology(const fs::path& dir, const std::string& file) {
  const Value extensions = Value::object({{"ontology", Value::object({{"file", Value::string(file)}})}});
  auto ontology = ombrel_mcp::boot::boot_ontology(&extensions, dir);
  if (!ontology || !*ontology) {
    std::fprintf(stderr, "ontology failed: %s\n", ontology ? "none" : ontology.error().render().c_str());
    std::abort();
  }
  return (*ontology)->store->classes.size();
}

void parse_file(const fs::path& path) {
  benchmark::DoNotOptimize(Value::parse(common::fs::read_file(path).value()).value());
}

void bench_ontology(benchmark::State& state) {
  const fs::path dir = ombrel::graph::io::create_spill_dir("ombrel_mcp_extensions_bench_").value();
  std::ofstream(dir / "whole.json") << ontology_text(kWholeClasses);
  std::ofstream(dir / "half.json") << ontology_text(kWholeClasses / 2);
  if (read_ontology(dir, "whole.json") != static_cast<std::size_t>(kWholeClasses)) {
    state.SkipWithError("classes were lost");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(read_ontology(dir, "whole.json"));
  const auto [read_seconds, parse_seconds] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { read_ontology(dir, "whole.json"); }, [&] { parse_file(dir / "whole.json"); });
  const auto [twice, once] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { read_ontology(dir, "whole.json"); }, [&] { read_ontology(dir, "half.json"); });
  fs::remove_all(dir);
  state.counters["read_ms"] = read_seconds * 1e3;
  state.counters["parse_ms"] = parse_seconds * 1e3;
  state.counters["FIGURE_ontology_vs_json_parse"] = read_seconds / parse_seconds;
  state.counters["growth_twice_the_classes"] = twice / once;
  state.counters["load_average"] = bench_support::load_average();
}

}  // namespace

BENCHMARK(bench_value_codecs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(bench_ontology)->Unit(benchmark::kMillisecond)->Iterations(1);
