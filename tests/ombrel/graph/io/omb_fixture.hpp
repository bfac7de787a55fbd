/*
 * Assembles a complete portable graph file in memory so that loader tests can vary or damage
 * single parts of it. Tests add nodes and edges, which fill the topology and a column store for
 * each node type, and may set the public fields before asking for the result. bytes() then encodes
 * and compresses the sections, records their sizes and digests in the metadata, and joins header,
 * metadata and sections in that order. write() stores the same bytes under a path. Results of the
 * encoding calls are dereferenced unchecked, so the input has to be encodable unless a raw payload
 * replaces it.
 */
#pragma once
// Portable graph files assembled section by section for the loader's tests.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ombrel/datatypes/codec/record_codecs.hpp"
#include "ombrel/graph/io/file_metadata.hpp"
#include "ombrel/graph/io/portable_container.hpp"
#include "ombrel/graph/io/topology_codec.hpp"
#include "ombrel/graph/storage/column_store_map.hpp"
#include "ombrel/graph/storage/column_store/packed_columns.hpp"
#include "ombrel/graph/storage/interner_slots.hpp"

namespace ombrel::graph::io::testing {

using datatypes::Value;
using storage::InternedKey;
using storage::KeyValue;

struct OmbFixture {
  storage::StringInterner interner;
  storage::StableGraph tables;
  FileMetadata metadata;
  std::map<std::string, std::shared_ptr<storage::ColumnStore>> stores;
  // Column payloads given by hand, by type, in place of the store's packed form.
  std::map<std::string, std::vector<std::uint8_t>> raw_payloads;
  // Counts rows added through node(). A type given just as a raw payload reads as 0 unless the
  // test sets its count here.
  std::map<std::string, std::uint32_t> row_counts;
  std::optional<datatypes::codec::EmbeddingStoresMap> embeddings;
  // Optional sections given as stored (compressed) bytes, by section name, in file order.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> stored_optional;
  std::uint32_t core_data_version = kCoreDataVersion;
  bool corrupt_topology = false;
  // A topology payload given by hand, in place of the encoding of `tables`.
  std::optional<std::vector<std::uint8_t>> raw_topology;
  std::size_t pad_to = 0;  // spaces after the head's JSON up to this file size

  InternedKey key(std::string_view name) { return *interner.get_or_intern(name); }

  // A node in the topology (with `own_id` as its record's id) and a row of its type's store.
  std::uint32_t node(std::string_view type, Value id, Value title, std::vector<KeyValue> props,
                     std::optional<Value> own_id = std::nullopt) {
    // The topology record may carry a different id from the column row: own_id goes here, while id
    // goes into the store below.
    const auto node = *tables.add_node(
        storage::NodeData{own_id.value_or(id), title, key(type), storage::PropertyStorage()});
    auto& store = stores[std::string(type)];
    // The first node of a type creates that type's store.
    if (!store) {
      store = std::make_shared<storage::ColumnStore>(*storage::ColumnStore::create(
          std::make_shared<const dir_graph::TypeSchema>(), {}, interner));
    }
    // Id, title and properties are pushed together once per node, so that they stay on the same
    // row.
    store->push_id(id);
    store->push_title(title);
    (void)*store->push_row(props);
    ++row_counts[std::string(type)];
    return node;
  }
  std::uint32_t edge(std::uint32_t a, std::uint32_t b, std::string_view type, std::vector<KeyValue> props = {}) {
    return *tables.add_edge(a, b, storage::EdgeData{key(type), dir_graph::EdgeProperties(std::move(props))});
  }

  std::vector<std::uint8_t> bytes() {
    std::vector<StoredSection> sections;
    {
      // Both scopes must be alive while the topology is encoded, and they end with this block,
      // before the column stores are packed.
      storage::SerializeInternerScope names(interner);
      storage::StripPropertiesScope stripped;
      auto topology = *zstd_compress(raw_topology ? *raw_topology : *encode_topology(tables));
      // The byte is flipped after compression, so the damage is in the stored frame and not in the
      // topology it encodes.
      if (corrupt_topology) topology[topology.size() / 2] ^= 0xff;
      sections.push_back({"topology", std::move(topology)});
    }
    // Works on a copy, so that calling bytes() again does not append the column sections to the
    // metadata a second time.
    FileMetadata m = metadata;
    m.topology_compressed_size = sections[0].bytes.size();
    std::vector<std::string> types;
    for (const auto& [type, store] : stores) types.push_back(type);
    // Types that exist only as raw payloads follow those with a store; a type with both is listed
    // once and its raw payload wins.
    for (const auto& [type, payload] : raw_payloads) {
      if (!stores.contains(type)) types.push_back(type);
    }
    for (const auto& type : types) {
      std::vector<std::uint8_t> payload;
      if (raw_payloads.contains(type)) {
        payload = raw_payloads.at(type);
      } else {
        payload = *storage::column_store::write_packed_with_codec(*stores.at(type), interner, false);
      }
      auto stored = *zstd_compress(payload);
      PortableColumnSection section{type, stored.size(), row_counts[type], {}};
      if (const auto found = m.node_type_metadata.find(type); found != m.node_type_metadata.end()) {
        section.columns = found->second;
      }
      m.column_sections.push_back(section);
      sections.push_back({"columns:" + type, std::move(stored)});
    }
    if (embeddings) {
      auto stored = *zstd_compress(*datatypes::codec::encode_bounded(*embeddings));
      m.embeddings_compressed_size = stored.size();
      sections.push_back({"embeddings", std::move(stored)});
    }
    for (const auto& [name, stored] : stored_optional) {
      // Points at the metadata field that holds this section's stored size. A name that matches
      // none of the four listed is counted as the text index.
      std::uint64_t* size = name == "embeddings"         ? &m.embeddings_compressed_size
                            : name == "timeseries"       ? &m.timeseries_compressed_size
                            : name == "secondary_labels" ? &m.secondary_labels_compressed_size
                            : name == "vector_index"     ? &m.vector_index_compressed_size
                                                         : &m.text_index_compressed_size;
      *size = stored.size();
      sections.push_back({name, stored});
    }
    m.section_digests = build_section_digests(sections);
    // Without a recorded digest the damaged topology is not stopped by the digest comparison, so a
    // test can reach the failure in decompression.
    if (corrupt_topology) m.section_digests.erase("topology");
    std::string head = portable_metadata_json(m);
    std::size_t size = kHeaderSize + head.size();
    for (const auto& section : sections) size += section.bytes.size();
    // The padding becomes part of the head, so it must be added before the header records the
    // head's length. With 300 bytes in total and pad_to at 4096, 3796 spaces are appended; a file
    // already that large is left alone.
    if (size < pad_to) head.append(pad_to - size, ' ');
    std::vector<std::uint8_t> out = encode_container_header(static_cast<std::uint32_t>(head.size()));
    // Overwrites the core data version, which follows the three magic bytes, the container version
    // and the codec tag.
    std::memcpy(out.data() + 5, &core_data_version, 4);
    out.insert(out.end(), head.begin(), head.end());
    for (const auto& section : sections) out.insert(out.end(), section.bytes.begin(), section.bytes.end());
    return out;
  }

  std::filesystem::path write(const std::filesystem::path& path) {
    const auto data = bytes();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    return path;
  }
};

}  // namespace ombrel::graph::io::testing
