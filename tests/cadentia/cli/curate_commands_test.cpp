#include "cadentia/cli/curate_commands.hpp"

#include <gtest/gtest.h>

#include "cadentia/cli/capture.hpp"
#include "cadentia/cli/curation_cli_fixture.hpp"

namespace cadentia::cli {
namespace {

using testing::run_captured;

class CurateCommand : public testing::CurationHome {};

TEST_F(CurateCommand, Explore) {
  build(testing::curation_records(40));
  auto o = run_captured({"curate"});
  std::cerr << o.status << "\n" << o.out << "\n" << o.err;
  o = run_captured({"profile"});
  std::cerr << o.status << "\n" << o.out << "\n" << o.err;
}

}  // namespace
}  // namespace cadentia::cli
