// Writes the fuzz targets' seed corpora with the project's own writers:
//   fuzz_seed_writer <corpus folder>
// Each target's seeds go to <corpus folder>/<target>/, together with the inputs that once
// crashed its reader.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cadentia/enrich/enrich_store.hpp"
#include "cadentia/record/analysis_record.hpp"
#include "cadentia/scan/cache.hpp"
#include "ombrel/datatypes/codec/codec.hpp"
#include "ombrel/datatypes/codec/writer.hpp"
#include "ombrel/graph/io/file_metadata.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/io/topology_codec.hpp"
#include "ombrel/graph/storage/interner_slots.hpp"
#include "ombrel/graph/wal/frame_writer.hpp"
#include "support/checked.hpp"
#include "support/disk_template.hpp"
#include "support/sample_graph.hpp"
#include "support/scratch.hpp"

namespace fs = std::filesystem;
namespace io = ombrel::graph::io;
using Bytes = std::vector<std::uint8_t>;
using fuzz::checked;

namespace {

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty vector and no
// error, so the callers that read back a saved graph, index or enrich file check the save first.
Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A literal passed here ends at its first zero byte, because string_view measures it that way.
// Seeds that contain a zero byte are written as a list of bytes instead.
Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Puts one byte in front of a payload, for targets whose input starts with a number: a row count,
// a file's position in a list, or which of several files follows. `rest` is taken by value, so the
// caller's bytes stay unchanged.
Bytes prefixed(std::uint8_t first, Bytes rest) {
  rest.insert(rest.begin(), first);
  return rest;
}

// Maps a target and a seed name to a file below the root. It holds nothing but the root, which is
// why the writers can share one const object and run in any order.
class Corpus {
 public:
  explicit Corpus(fs::path root) : root_(std::move(root)) {}
  void add(std::string_view target, std::string_view name, const Bytes& bytes) const {
    const auto dir = root_ / target;
    // Creating a folder that exists already is no error, so add can be called many times for one
    // target. Just the target's folder is made here: a name must hold no '/', or it would point
    // into a folder that does not exist.
    fs::create_directories(dir);
    fuzz::write_file(dir / name, bytes);
  }

 private:
  fs::path root_;
};

// A portable file of `topology` (an uncompressed topology payload) and an empty head.
Bytes graph_file_of(const Bytes& topology) {
  std::vector<io::StoredSection> sections{{"topology", *checked(io::zstd_compress(topology))}};
  io::FileMetadata metadata;
  // The size recorded is that of the compressed bytes, since a reader uses it to cut the section
  // out of the file. The section must therefore be compressed before the metadata is filled in.
  metadata.topology_compressed_size = sections[0].bytes.size();
  metadata.section_digests = io::build_section_digests(sections);
  // The head comes after the sizes and digests it describes, and before the container header,
  // which stores the head's length. The finished file is header, head, then the topology section,
  // the same layout write_graph_seeds walks when it takes a file apart.
  const std::string head = io::portable_metadata_json(metadata);
  Bytes out = io::encode_container_header(static_cast<std::uint32_t>(head.size()));
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), sections[0].bytes.begin(), sections[0].bytes.end());
  return out;
}

// A topology of one node whose edge table declares `slots` vacant slots, all present: small
// once compressed, but a table of that many slots when decoded.
Bytes topology_with_vacant_edge_slots(std::uint64_t slots) {
  namespace storage = ombrel::graph::storage;
  storage::StringInterner interner;
  storage::StableGraph tables;
  // The label is interned in the same interner that the encoding scope below is given, so the two
  // must stay together.
  checked(tables.add_node(storage::NodeData{ombrel::datatypes::Value::int64(1), ombrel::datatypes::Value::null(),
                                            *checked(interner.get_or_intern("Track")), storage::PropertyStorage()}));
  Bytes payload;
  {
    // Both scope objects live just as long as the encode call; the braces end them before the
    // payload is edited by hand.
    storage::SerializeInternerScope names(interner);
    storage::StripPropertiesScope stripped;
    payload = *checked(io::encode_topology(tables));
  }
  // The graph has a node but no edges, so the encoded payload ends with the edge slot count.
  // Removing that byte lets a count of our choice take its place; a change of the encoding that
  // puts anything behind the count would break this step.
  payload.pop_back();  // the edge slot count, 0
  ombrel::datatypes::codec::Writer count;
  count.length(slots);
  const Bytes count_bytes = *checked(ombrel::datatypes::codec::finish_encoding(std::move(count)));
  payload.insert(payload.end(), count_bytes.begin(), count_bytes.end());
  // One zero byte is added per slot. With 0 slots nothing is added and the payload describes a
  // graph with no edge slots; with 300'000'000 it grows by 300 million bytes, which exist in
  // memory until they are compressed.
  payload.resize(payload.size() + slots, 0);  // every slot vacant
  return payload;
}

// The sample graph as a portable file, and each of its sections' payloads on its own.
void write_graph_seeds(const Corpus& corpus) {
  auto graph = fuzz::sample_graph();
  const auto path = fuzz::scratch_dir() / "sample.omb";
  // Stopping here keeps a failed save from leaving an empty file among the seeds.
  if (!io::save_graph_with(graph, path)) std::abort();
  const Bytes file = read_bytes(path);
  corpus.add("graph_file", "sample.omb", file);
  corpus.add("graph_file", "one-node.omb", graph_file_of(topology_with_vacant_edge_slots(0)));

  // The saved file is now read back through the project's own readers, so the section seeds hold
  // the same bytes that a load of the whole file would hand to each decoder.
  const auto header = *checked(io::read_container_header(file, "v6"));
  corpus.add("graph_head", "sample.json", Bytes(header.metadata.begin(), header.metadata.end()));
  const auto metadata = *checked(io::decode_metadata_json(header.metadata, "v6"));
  // The sections begin right behind the fixed-size header and the JSON head, whose length the
  // header gives.
  io::SectionCursor cursor(file, io::kHeaderSize + header.metadata_len, metadata.section_digests);
  // Takes the next section and decompresses it. The cursor is shared by reference and moves on
  // with every call, so the calls below must follow the order of the sections in the file, also
  // for sections that give no seed.
  const auto payload = [&](std::uint64_t size, const std::string& name) {
    return *checked(io::zstd_decompress(*checked(cursor.take(size, name))));
  };
  const Bytes topology = payload(metadata.topology_compressed_size, "topology");
  corpus.add("graph_topology", "sample", topology);
  {
    // The same topology in frames of a few relationships each, as a larger graph stores it.
    const auto decoded = *checked(io::decode_topology(topology));
    // Encoding needs the names of the decoded graph, so the scope is given the interner that was
    // decoded with it, and must be open before the next call.
    ombrel::graph::storage::SerializeInternerScope names(decoded.interner);
    // Runs of 4 records give several frames even for a small graph, so the frame reader sees more
    // than the single-frame case.
    const auto runs = *checked(io::encode_topology_in_runs(decoded.graph, 4));
    corpus.add("graph_topology_frames", "sample-in-runs-of-4",
               *checked(io::compress_topology_frames(runs.payload, runs.run_starts, runs.records_per_run)));
  }
  for (const auto& section : metadata.column_sections) {
    // The columns of every type are taken, though just those of Track become a seed: skipping one
    // would leave the cursor at the wrong section for the next. The prefix is a single byte, so it
    // can state a row count up to 255.
    const Bytes columns = payload(section.compressed_size, "columns:" + section.type_name);
    if (section.type_name == "Track") corpus.add("graph_columns", "track", prefixed(static_cast<std::uint8_t>(section.row_count), columns));
  }
  // The results are dropped because these sections give no seed; they are taken to bring the
  // cursor to the vector index. A size of 0 means that the section is absent.
  if (metadata.embeddings_compressed_size) payload(metadata.embeddings_compressed_size, "embeddings");
  if (metadata.timeseries_compressed_size) payload(metadata.timeseries_compressed_size, "timeseries");
  if (metadata.secondary_labels_compressed_size) (void)cursor.take(metadata.secondary_labels_compressed_size, "secondary_labels");
  corpus.add("graph_vector_index", "sample", payload(metadata.vector_index_compressed_size, "vector_index"));
  corpus.add("graph_text_index", "sample", payload(metadata.text_index_compressed_size, "text_index"));
}

void write_disk_seeds(const Corpus& corpus) {
  const fuzz::DiskTemplate sample(fuzz::scratch_dir() / "disk");
  const auto& files = sample.files();
  // The loop runs over positions because the position itself is the seed's first byte. The skipped
  // lock file still counts: if it stood at 2, the file after it would keep the number 3.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i] == ".ombrel.lock") continue;  // the writer's pid: no seed worth a change per run
    std::string name = files[i].string();
    // Flattens a path to one file name, as Corpus::add needs: a/b becomes a-b.
    std::ranges::replace(name, '/', '-');
    corpus.add("disk_dir", name, prefixed(static_cast<std::uint8_t>(i), read_bytes(sample.dir() / files[i])));
  }
}

void write_wal_seeds(const Corpus& corpus) {
  namespace wal = ombrel::graph::wal;
  using wal::testing::framed;
  // The frames are numbered 1, 2 and 3 in sequence; the third carries no records, so an empty
  // frame is covered as well.
  const wal::WalFrame one{1, {wal::U32Value{1}}};
  const wal::WalFrame two{2, {wal::DefineOntology{"{}"}}};
  const wal::WalFrame three{3, {}};
  corpus.add("wal_sidecar", "three-frames", wal::testing::sidecar_bytes({framed(one), framed(two), framed(three)}));
  const Bytes whole = wal::testing::sidecar_bytes({framed(one), framed(two)});
  // Dropping the last three bytes cuts into the end of the second frame and leaves the first one
  // whole, as a write that was interrupted would.
  corpus.add("wal_sidecar", "torn-tail", Bytes(whole.begin(), whole.end() - 3));
  // The damaged frame stands between two intact ones, unlike the torn one, which is the last.
  corpus.add("wal_sidecar", "damaged-middle", wal::testing::sidecar_bytes({framed(one), framed(two, 1), framed(three)}));
  corpus.add("wal_sidecar", "header-only", wal::testing::sidecar_bytes({}));
}

void write_query_seeds(const Corpus& corpus) {
  // The queries spread the grammar over short texts: patterns, variable-length paths, list slices,
  // comprehensions, map projections, CASE, UNION and number forms. A fuzzer can recombine what it
  // finds here, so a new piece of syntax is worth a line.
  const char* queries[] = {
      "MATCH (t:Track) WHERE t.bpm > 120 RETURN t.title, t.bpm ORDER BY t.bpm DESC LIMIT 10",
      "MATCH (t:Track)-[:BY]->(a:Artist {name: 'Aurora Lines'}) RETURN count(t) AS n",
      "MATCH (a:Track)-[r:SIMILAR_TO*1..2]-(b:Track) WHERE a <> b RETURN DISTINCT b.title SKIP 1 LIMIT 5",
      "OPTIONAL MATCH (t:Track) WITH t, t.energy AS e WHERE e IN [1, 2, 3] RETURN t.title, e",
      "MATCH (t:Track) RETURN t.genre, collect(t.title)[0..3], avg(t.bpm), min(t.year), max(t.year)",
      "UNWIND $ids AS id MATCH (t:Track {id: id}) RETURN t { .title, .bpm, key: t.camelot }",
      "MATCH p = shortestPath((a:Artist)-[*..4]-(b:Artist)) WHERE a.name STARTS WITH 'A' RETURN length(p)",
      "MATCH (t:Track) WHERE t.title =~ '(?i)night.*' OR t.title CONTAINS 'Rain' AND NOT t.bpm IS NULL RETURN t",
      "CALL db.labels() YIELD label RETURN label",
      "MATCH (t:Track) RETURN CASE WHEN t.bpm >= 128 THEN 'fast' WHEN t.bpm < 90 THEN 'slow' ELSE 'mid' END AS pace",
      "MATCH (n) WHERE exists(n.mood) RETURN labels(n), size(keys(n)), toInteger('42') + 1.5e3 * -2 % 7",
      "MATCH (t:Track) WITH t ORDER BY t.loudness DESC RETURN t.title UNION ALL MATCH (a:Artist) RETURN a.name",
      "MATCH (t:Track) WHERE all(x IN t.tags WHERE x <> '') RETURN [x IN range(1, 10) | x ^ 2] AS squares",
      "RETURN {a: 1, b: [true, false, null], c: \"text\\n\"}.b, 0x1F, 1e-3, `odd name`",
  };
  // The name comes from the position, so the 14 queries become query-0 to query-13. Append new
  // ones at the end, or the later seeds change their names.
  for (std::size_t i = 0; i < std::size(queries); ++i) corpus.add("cypher_parse", "query-" + std::to_string(i), bytes_of(queries[i]));
  std::string chain = "MATCH (n) RETURN n";
  // Builds 5000 property accesses on one expression, about 25 KB of text, to test a parser's depth
  // rather than its grammar.
  for (int i = 0; i < 5000; ++i) chain += ".name";
  corpus.add("cypher_parse", "long-property-chain", bytes_of(chain));
}

void write_json_seeds(const Corpus& corpus) {
  const char* params[] = {
      R"({"ids": [1, 2, 3], "name": "Night Drive", "min_bpm": 120.5, "flag": true, "none": null})",
      R"({"big": 18446744073709551615, "small": -9223372036854775808, "tiny": 4.9e-324, "nested": {"a": [[[{"b": []}]]]}})",
      R"({"text": "\u00e9\ud83c\udfb5 tab\t quote\" slash\/", "params": [{"x": 1e400}], "empty": {}})",
  };
  for (std::size_t i = 0; i < std::size(params); ++i) {
    corpus.add("query_params", "params-" + std::to_string(i), bytes_of(params[i]));
    corpus.add("json_reader", "params-" + std::to_string(i), bytes_of(params[i]));
  }
  // The object repeats the key "k" at one level and uses it again one level down, where it is no
  // duplicate.
  corpus.add("json_reader", "scalars", bytes_of(R"([0, -0.0, 1.5e+10, "", false, [], {"k": {"k": "v"}, "k": 2}])"));
}

void write_manifest_seeds(const Corpus& corpus) {
  // Raw strings keep the YAML's line breaks and indentation, which carry meaning. Text starts
  // right after the opening parenthesis, so no blank line precedes the first key.
  corpus.add("manifest_yaml", "full", bytes_of(R"(name: music
instructions: "Ask about the library."
source_roots: [./src, ../shared]
trust: {allow_python_tools: true, allow_embedder: false}
tools:
  - name: top_tracks
    description: The most played tracks
    cypher: |
      MATCH (t:Track) RETURN t.title ORDER BY t.plays DESC LIMIT $n
    parameters: {n: {type: integer, default: 10}}
  - {name: mood, python: tools/mood.py, function: run}
  - {bundled: read_source, rename: src, hidden: false}
embedder: {module: pkg.embed, class: Embedder, kwargs: {dim: 384}}
builtins: {save_graph: true, temp_cleanup: on_overview, github: false}
env_file: .env
workspace: {kind: local, root: ./repos, watch: true, applies_to: ["repo-*", "{a,b}[!x]?"]}
extensions: {cypher_recipes: true, limits: {rows: 100}}
skills: [true, ./skills]
)"));
  // The keys are a sequence, an integer, a boolean, a float and null besides plain strings, so a
  // reader that expects string keys meets the others. 18446744073709551616 is one more than an
  // unsigned 64-bit integer can hold.
  corpus.add("manifest_yaml", "tags-and-keys", bytes_of(R"(!top
? [a, b]
: 1
1: x
true: y
1.5: z
~: null
extensions: !t {k: !v [1, 0x1F, 0o17, .inf, .nan, 18446744073709551616]}
name: !t x
)"));
  corpus.add("manifest_yaml", "anchors", bytes_of(R"(base: &base {a: 1, b: [1, 2, 3]}
copy: *base
list: [*base, *base]
workspace: {applies_to: "  ./repo-*  "}
)"));
  // Each level names the one before it ten times. a0 has 10 scalars, a1 stands for 100, and a8 for
  // 1,000,000,000, from roughly half a kilobyte of text. A reader that copies aliases without a
  // limit would run out of memory.
  corpus.add("manifest_yaml", "alias-bomb", bytes_of(R"(a0: &a0 [x, x, x, x, x, x, x, x, x, x]
a1: &a1 [*a0, *a0, *a0, *a0, *a0, *a0, *a0, *a0, *a0, *a0]
a2: &a2 [*a1, *a1, *a1, *a1, *a1, *a1, *a1, *a1, *a1, *a1]
a3: &a3 [*a2, *a2, *a2, *a2, *a2, *a2, *a2, *a2, *a2, *a2]
a4: &a4 [*a3, *a3, *a3, *a3, *a3, *a3, *a3, *a3, *a3, *a3]
a5: &a5 [*a4, *a4, *a4, *a4, *a4, *a4, *a4, *a4, *a4, *a4]
a6: &a6 [*a5, *a5, *a5, *a5, *a5, *a5, *a5, *a5, *a5, *a5]
a7: &a7 [*a6, *a6, *a6, *a6, *a6, *a6, *a6, *a6, *a6, *a6]
a8: &a8 [*a7, *a7, *a7, *a7, *a7, *a7, *a7, *a7, *a7, *a7]
)"));
  corpus.add("manifest_yaml", "two-documents", bytes_of(R"(a: 1
---
b: 2
)"));
}

void write_skill_seeds(const Corpus& corpus) {
  corpus.add("skill_text", "full", bytes_of(R"(---
name: cypher_basics
description: How to query the graph
applies_to: {vireo: ">=0.3.36"}
references_tools: [cypher_query]
references_arguments: [cypher_query.query]
references_properties: [Track.bpm]
auto_inject_hint: false
applies_when:
  graph_has_node_type: [Track]
  graph_has_property: {node_type: Track, prop_name: bpm}
  tool_registered: cypher_query
  extension_enabled: cypher_recipes
---

# Querying

Use `MATCH`.
)"));
  // This seed is an ordinary literal because a raw string would keep \r\n as four characters
  // instead of a line break.
  corpus.add("skill_text", "crlf", bytes_of("---\r\nname: a\r\ndescription: d\r\n---\r\nBody\r\n"));
  // Neither ---- nor ---x is a line of exactly three dashes, so the opening fence has no partner.
  corpus.add("skill_text", "unclosed", bytes_of(R"(---
name: a
----
---x
)"));
  corpus.add("skill_text", "repeated-keys", bytes_of(R"(---
name: a
name: b
version: 1
version: 2
description: d
---
)"));
}

void write_jsonrpc_seeds(const Corpus& corpus) {
  // The first of each pair is the seed's file name, the second its message. Ids appear as 0, a
  // string, the largest unsigned 64-bit integer and null, and the notification has none. The last
  // message has both a method and a result, and repeats its id with an object as the value.
  const std::pair<const char*, const char*> lines[] = {
      {"initialize", R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{"roots":{"listChanged":true}},"clientInfo":{"name":"agent","version":"1.0"}}})"},
      {"call-with-meta", R"({"jsonrpc":"2.0","id":"c-1","method":"tools/call","params":{"name":"grep","arguments":{"pattern":"x","limit":1.50},"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{"extensions":{"io.modelcontextprotocol/tasks":{}}}}}})"},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"c-1","reason":"user"}})"},
      {"response", R"({"jsonrpc":"2.0","id":18446744073709551615,"result":{"roots":[{"uri":"file:///tmp","name":"tmp"}]}})"},
      {"error-response", R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error","data":[1,"x",null]}})"},
      {"not-a-message", R"({"jsonrpc":"2.0","id":1,"method":"m","result":{},"id":{"nested":[]}})"},
  };
  for (const auto& [name, line] : lines) corpus.add("jsonrpc_message", name, bytes_of(line));
}

// Builds a record from fixed values, with no clock or random input, so that repeated runs start
// from the same data.
cadentia::record::AnalysisRecord sample_record() {
  cadentia::record::AnalysisRecord r;
  r.source = {std::string(64, 'a'), "mp3-audio-v1", "Aurora Lines/01 Morning Pulse.mp3", 4096, "mp3"};
  // The tags are optional and must be created before their fields are set.
  r.tags.emplace();
  r.tags->title = "Morning Pulse";
  r.tags->artist = "Aurora Lines";
  r.tags->year = 2024;
  auto& a = r.analysis;
  a.provenance = {6, 44100, 512, "playlist", std::vector<std::string>{"bpm", "key"}, {}, "tymbra-vocalness-v2", {}};
  a.duration_sec = 180.5f;
  a.bpm = 92.0f;
  a.bpm_raw = 46.0f;
  a.bpm_confidence = 0.5f;
  a.bpm_candidates = {{92.0f, 0.75f}, {184.0f, 0.25f}};
  a.onset_frames = {3, 17, 40};
  // 0.1f has no exact binary form, unlike the 0.25f below, so the JSON text also covers a float
  // that has to be rounded.
  a.rms_mean = 0.1f;
  a.rms_max = 0.25f;
  a.loudness_lufs = -14.0f;
  a.dynamic_range_db = 6.0f;
  a.chord_events = std::vector<cadentia::record::ChordEventDto>{{"C:maj", 0.0f, 1.5f}, {"G:maj", 1.5f, 3.0f}};
  a.segments = std::vector<cadentia::record::SegmentEventDto>{};
  a.key_candidates = std::vector<std::tuple<std::string, std::string, float>>{{"C major", "8B", 0.875f}};
  a.energy_level = 3;
  return r;
}

void write_cache_seeds(const Corpus& corpus) {
  const auto record = sample_record();
  corpus.add("analysis_record", "record", bytes_of(*checked(record.to_json_pretty())));
  corpus.add("json_reader", "record", bytes_of(*checked(record.to_json_pretty())));

  const auto library = fuzz::scratch_dir() / "library";
  const cadentia::scan::cache::Cache cache(library);
  // The third entry's hash is neither 64 characters long nor hexadecimal, so the list given to
  // save_index mixes two well-formed hashes with a malformed one.
  const cadentia::scan::cache::IndexEntries entries{
      {"Aurora Lines/01 Morning Pulse.mp3", {4096, 1700000000, std::string(64, 'a')}},
      {"Velvet Grid/02 Neon Rain.mp3", {8192, 1700000500, std::string(64, 'b')}},
      {"bad/hash.mp3", {1, 2, "not-a-hash"}},
  };
  if (!cache.save_index(entries)) std::abort();
  corpus.add("analysis_index", "index.json", read_bytes(cache.index_path()));

  const cadentia::enrich::EnrichStore store(fuzz::scratch_dir() / "lastfm");
  // The values are matched to the fields by position, so they must follow the order in which
  // ArtistEnrich declares them.
  cadentia::enrich::ArtistEnrich artist{"aurora lines", "Aurora Lines", 1200, 34000, "mbid-1", "https://example.org/a",
                                        {"ambient", "electronic"}, {"Velvet Grid"}, true, false, {}};
  cadentia::enrich::TrackEnrich track;
  track.listeners = 50;
  track.tags = {"chill"};
  track.similar = {{"Velvet Grid", "Neon Rain", 0.5f}};
  cadentia::enrich::AlbumEnrich album;
  album.failed = true;
  album.reason = "not found";
  // Track and album keys join the lower-case artist and title with a tab. The chain stops at the
  // first save that fails, and the run ends before any of the files is read back.
  if (!store.save_artists({{"aurora lines", artist}}) || !store.save_tracks({{"aurora lines\tmorning pulse", track}}) ||
      !store.save_albums({{"aurora lines\tdaybreak", album}})) {
    std::abort();
  }
  // The first byte tells the three files apart: 0 for artists, 1 for tracks, 2 for albums. It must
  // agree with how the target reads it.
  corpus.add("enrich_store", "artists", prefixed(0, read_bytes(store.dir() / "artists.json")));
  corpus.add("enrich_store", "tracks", prefixed(1, read_bytes(store.dir() / "tracks.json")));
  corpus.add("enrich_store", "albums", prefixed(2, read_bytes(store.dir() / "albums.json")));
}

void write_value_seeds(const Corpus& corpus) {
  corpus.add("value_decode", "null", {0x07});
  corpus.add("value_decode", "list", {0x0d, 0x03, 0x01, 0x02, 0x03, 0x02, 'a', 'b', 0x04, 0x01});
  // The literals are split because a hex escape takes every hex digit that follows: "\x01a" would
  // be one escape, not a byte and the letter a. The same holds before b and before the 2 of the
  // date.
  corpus.add("value_decode", "map", bytes_of("\x0e\x02\x01" "a\x01\x02\x01" "b\x05\x0a" "2024-01-31"));
  corpus.add("value_decode", "path", {0x0c, 0x01, 0x01, 0x01, 0x01, 'T', 0x00, 0x01, 0x02, 0x01, 0x01, 0x01, 'R', 0x00});
  corpus.add("value_decode", "timestamp", bytes_of("\x0f\x17" "2024-01-31T12:34:56.500"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seed_writer <corpus folder>\n");
    return 2;
  }
  // The writers keep their working files under different names in the scratch folder, so none
  // depends on another having run.
  const Corpus corpus(argv[1]);
  write_value_seeds(corpus);
  write_graph_seeds(corpus);
  corpus.add("graph_file", "vacant-edge-slots-300m.omb", graph_file_of(topology_with_vacant_edge_slots(300'000'000)));
  write_disk_seeds(corpus);
  write_wal_seeds(corpus);
  write_query_seeds(corpus);
  write_json_seeds(corpus);
  write_manifest_seeds(corpus);
  write_skill_seeds(corpus);
  write_jsonrpc_seeds(corpus);
  write_cache_seeds(corpus);
  return 0;
}
