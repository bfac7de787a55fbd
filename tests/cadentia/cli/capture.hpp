#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cadentia/cli/run.hpp"

namespace cadentia::cli::testing {

// What one command-line run gave back and printed.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// `err` without the line AddressSanitizer writes to the same stream the first time the query
// pool suspends a task, whose stack switch it does not fully follow: that line is the
// instrumentation's, not the command's.
inline std::string without_sanitizer_note(std::string err) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::string_view kNote = "WARNING: ASan doesn't fully support makecontext/swapcontext";
  if (const auto at = err.find(kNote); at != std::string::npos) {
    const auto before = at == 0 ? std::string::npos : err.rfind('\n', at - 1);
    const auto after = err.find('\n', at);
    const std::size_t begin = before == std::string::npos ? 0 : before + 1;
    const std::size_t end = after == std::string::npos ? err.size() : after + 1;
    err.erase(begin, end - begin);
  }
#endif
  return err;
}

inline Outcome run_captured(const std::vector<std::string>& args) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = run(args);
  std::string out = ::testing::internal::GetCapturedStdout();
  return {status, std::move(out), without_sanitizer_note(::testing::internal::GetCapturedStderr())};
}

}  // namespace cadentia::cli::testing
