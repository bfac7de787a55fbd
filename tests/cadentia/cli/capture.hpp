#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cadentia/cli/run.hpp"

namespace cadentia::cli::testing {

// What one command-line run gave back and printed.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

inline Outcome run_captured(const std::vector<std::string>& args) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = run(args);
  std::string out = ::testing::internal::GetCapturedStdout();
  return {status, std::move(out), ::testing::internal::GetCapturedStderr()};
}

}  // namespace cadentia::cli::testing
