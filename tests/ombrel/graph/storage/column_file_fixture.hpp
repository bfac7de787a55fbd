/*
 * Assembles a column file in memory, then writes it to a temporary directory and maps it. Bytes
 * are only appended, so the regions returned earlier keep their offsets; regions added after map()
 * are not in that mapping.
 */
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ombrel/graph/io/disk/column_type_meta.hpp"
#include "ombrel/graph/storage/mapped/mapped_file.hpp"
#include "ombrel/graph/storage/mapped/mmap_column_store.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::storage::testing {

// Lays out the regions of a unified column file and maps it.
class ColumnFileFixture {
 public:
  template <class T>
  io::RegionMeta add(const std::vector<T>& records) {
    // The offset is read before the insert, so it marks the region's start. Regions are packed
    // without padding: after three bytes of text the next one starts at 3.
    io::RegionMeta region{bytes_.size(), records.size() * sizeof(T)};
    const auto* p = reinterpret_cast<const std::uint8_t*>(records.data());
    bytes_.insert(bytes_.end(), p, p + region.len);
    return region;
  }
  io::RegionMeta add_text(const std::string& text) { return add(std::vector<char>(text.begin(), text.end())); }

  // Text column regions from row texts (nullopt: null row); end offsets per row.
  io::StrColMeta add_strings(const std::vector<std::optional<std::string>>& rows) {
    std::string data;
    std::vector<std::uint64_t> ends;
    std::vector<std::uint8_t> nulls;
    for (const auto& row : rows) {
      if (row) data += *row;
      // A null row repeats the previous end. Rows "ab", null, "c" give text "abc", ends 2, 2, 3
      // and nulls 0, 1, 0.
      ends.push_back(data.size());
      nulls.push_back(row ? 0 : 1);
    }
    // Braced initializers run left to right, so the file holds text, ends and nulls in that order.
    return {add_text(data), add(ends), add(nulls)};
  }

  std::shared_ptr<const mapped::Mapping> map(const TempDir& dir) {
    const auto path = dir / "columns.bin";
    EXPECT_TRUE(mapped::write_private_file(path, bytes_));
    auto handle = mapped::open_existing_file(path);
    auto mapping = mapped::Mapping::map(*handle, bytes_.size());
    EXPECT_TRUE(mapping);
    return std::make_shared<const mapped::Mapping>(std::move(*mapping));
  }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace ombrel::graph::storage::testing
