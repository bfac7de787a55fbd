#pragma once
// Graphs saved in each of their two forms, a portable file and a disk directory, with a way to
// read their metadata head and to splice hand-written members into it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../storage/file_bytes.hpp"
#include "../storage/temp_dir.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/portable_container.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/storage/disk/generation.hpp"
#include "ombrel/graph/storage/disk/snapshot_checksums.hpp"

namespace ombrel::graph::ontology::testing {

namespace fs = std::filesystem;
using Graph = std::shared_ptr<dir_graph::DirGraph>;

enum class SavedForm { kPortableFile, kDiskDirectory };
inline constexpr SavedForm kSavedForms[] = {SavedForm::kPortableFile, SavedForm::kDiskDirectory};

inline const char* form_name(SavedForm form) {
  return form == SavedForm::kPortableFile ? "portable file" : "disk directory";
}

// Where a graph of `form` is saved inside `dir`.
inline fs::path saved_path(const storage::testing::TempDir& dir, SavedForm form) {
  return form == SavedForm::kPortableFile ? dir / "g.omb" : dir / "g";
}

// An empty graph that saves as `form` at `path`.
inline Graph empty_graph(SavedForm form, const fs::path& path) {
  if (form == SavedForm::kPortableFile) return std::make_shared<dir_graph::DirGraph>();
  auto made = dir_graph::DirGraph::new_disk(path);
  EXPECT_TRUE(made.has_value()) << made.error();
  return made ? std::make_shared<dir_graph::DirGraph>(std::move(*made)) : nullptr;
}

inline void save(Graph& graph, const fs::path& path) {
  const auto saved = io::save_graph_with(graph, path);
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
}

inline fs::path directory_metadata(const fs::path& path) {
  return storage::disk::resolve_snapshot(path).value().load_dir / storage::disk::kSnapshotMetadataFile;
}

// The saved head's text; a directory's has its white space removed.
inline std::string head_of(SavedForm form, const fs::path& path) {
  if (form == SavedForm::kDiskDirectory) {
    std::string text = storage::testing::read_text(directory_metadata(path));
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
    return text;
  }
  const auto bytes = storage::testing::read_bytes(path);
  const auto header = io::read_container_header(bytes, "v6");
  EXPECT_TRUE(header.has_value());
  return header ? std::string(reinterpret_cast<const char*>(header->metadata.data()), header->metadata.size()) : "";
}

// `object` (a JSON object's text) with `members` in front of its own.
inline std::string with_members_first(std::string_view object, std::string_view members) {
  const std::size_t open = object.find('{') + 1;
  std::string out(object.substr(0, open));
  out.append(members).append(",").append(object.substr(open));
  return out;
}

// Puts `members` ("key": value, ...) first in the saved head.
inline void splice_head(SavedForm form, const fs::path& path, std::string_view members) {
  if (form == SavedForm::kDiskDirectory) {
    const fs::path metadata = directory_metadata(path);
    storage::testing::write_text(metadata, with_members_first(storage::testing::read_text(metadata), members));
    // Listed anew, as a writer of that head would have: the head itself is what is read.
    EXPECT_TRUE(storage::disk::record_snapshot_checksums(metadata.parent_path()));
    return;
  }
  const auto bytes = storage::testing::read_bytes(path);
  const auto header = io::read_container_header(bytes, "v6").value();
  const std::string head = with_members_first(
      std::string_view(reinterpret_cast<const char*>(header.metadata.data()), header.metadata.size()), members);
  const std::size_t old_check = io::verify_head_check(bytes, header).value();
  std::vector<std::uint8_t> out = io::encode_container_header(static_cast<std::uint32_t>(head.size()));
  out.insert(out.end(), head.begin(), head.end());
  const auto check = io::encode_head_check(out);  // the spliced head gets a check of its own
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(io::kHeaderSize + header.metadata_len),
             bytes.end() - static_cast<std::ptrdiff_t>(old_check));
  out.insert(out.end(), check.begin(), check.end());
  storage::testing::write_bytes(path, out);
}

// An empty graph saved as `form` with `members` spliced into its head, then loaded.
inline std::expected<io::SharedGraph, io::IoError> load_with_members(const storage::testing::TempDir& dir,
                                                                     SavedForm form, std::string_view members) {
  const fs::path path = saved_path(dir, form);
  Graph graph = empty_graph(form, path);
  save(graph, path);
  splice_head(form, path, members);
  return io::load_file(path);
}

}  // namespace ombrel::graph::ontology::testing
