#pragma once
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::languages::cypher::executor::load_csv::testing {

// A CSV file in a private directory with a header "id,name" and `rows` data rows "i,name{i}";
// removed with the directory.
class NumberedCsv {
 public:
  explicit NumberedCsv(std::size_t rows) {
    std::string content = "id,name\n";
    for (std::size_t i = 0; i < rows; ++i) content += fmt::format("{},name{}\n", i, i);
    std::ofstream(path(), std::ios::binary) << content;
  }
  std::filesystem::path path() const { return dir_.path() / "numbered.csv"; }

 private:
  storage::testing::TempDir dir_;
};

}  // namespace ombrel::graph::languages::cypher::executor::load_csv::testing
