#pragma once
#include <string>
#include <string_view>

#include "cadentia/support/temp_dir.hpp"
#include "test_data_dir.hpp"

namespace cadentia::curation::testing {

// The text of a hand-checked file under tests/data/curation.
inline std::string curation_golden(std::string_view file) {
  return cadentia::testing::read_file(std::string(CADENTIA_TEST_DATA_DIR) + "/curation/" + std::string(file));
}

}  // namespace cadentia::curation::testing
