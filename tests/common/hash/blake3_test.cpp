/*
 * Checks the BLAKE3 hasher against a fixed digest, the b3sum program, the Python blake3 module and
 * itself fed in pieces. Both sides of a comparison hash the same generated byte pattern, so only
 * the lengths have to agree. The outside tools run through a shell, and their tests are skipped
 * when the expected number of digests does not come back. The backend is shared state that one
 * test forces and the fixture puts back.
 */
#include "common/hash/blake3.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/hash/detail/blake3_impl.hpp"

namespace {

namespace detail = common::hash::detail;

// The period 251 is odd, so the pattern does not line up with blocks or chunks: byte 1024 is 1024
// % 251 = 20, not 0. Swapped or repeated chunks therefore change the input.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

// Sizes around block, chunk and subtree boundaries, up to a few hundred chunks.
std::vector<std::size_t> test_sizes() {
  std::vector<std::size_t> sizes = {0, 1, 63, 64, 65, 127, 128, 129, 1023, 1024, 1025};
  // The sum is unsigned, so a delta of -1 wraps round to one less: 2 * 1024 - 1 gives 2047.
  for (std::size_t chunks : {2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 128, 129, 300})
    for (long delta : {-1L, 0L, 1L}) sizes.push_back(chunks * 1024 + delta);
  // Ends in a partial chunk: 12345 is 12 chunks of 1024 and 57 bytes.
  sizes.push_back((1u << 20) + 12345);
  return sizes;
}

// Returns what the command wrote to standard output. The exit status is dropped, so callers notice
// a missing tool by counting the lines they got.
std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  pclose(pipe);
  return output;
}

class Blake3Oracle : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("blake3_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    detail::force_backend(saved_);
    std::filesystem::remove_all(dir_);
  }
  // Writes one file per size and returns b3sum's digests in the same order.
  std::vector<std::string> b3sum_digests(const std::vector<std::size_t>& sizes) {
    // Without names a line is the bare digest, which compares directly with blake3_hex.
    std::string command = "b3sum --no-names";
    for (std::size_t size : sizes) {
      const auto path = dir_ / std::to_string(size);
      const auto bytes = pattern(size);
      // The temporary stream closes at the end of this statement, so the file is complete before
      // b3sum opens it.
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      command += ' ';
      command += path.string();
    }
    std::istringstream lines(run_command(command + " 2>/dev/null"));
    std::vector<std::string> digests;
    for (std::string line; std::getline(lines, line);) digests.push_back(line);
    return digests;
  }
  std::filesystem::path dir_;
  // Read when the fixture is constructed, before a test body can force another backend, so
  // TearDown restores the earlier choice.
  detail::Backend saved_ = detail::active_backend();
};

TEST_F(Blake3Oracle, EveryBackendMatchesB3sum) {
  const auto sizes = test_sizes();
  const auto expected = b3sum_digests(sizes);
  if (expected.size() != sizes.size()) GTEST_SKIP() << "b3sum is not available";
  for (auto backend : {detail::Backend::kPortable, detail::Backend::kAvx2, detail::Backend::kAvx512}) {
    if (!detail::backend_supported(backend)) continue;
    detail::force_backend(backend);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "backend " << static_cast<int>(backend) << " size " << sizes[i]);
      EXPECT_EQ(common::hash::blake3_hex(pattern(sizes[i])), expected[i]);
    }
  }
}

TEST_F(Blake3Oracle, MatchesPythonBlake3) {
  // The generator repeats pattern() in Python. Its lengths must stay equal to, and in the same
  // order as, the sizes array below.
  const std::string output = run_command(
      "python3 -c 'import blake3,sys\n"
      "for n in (0, 1025, 8193, 65537): print(blake3.blake3(bytes(i % 251 for i in range(n))).hexdigest())' "
      "2>/dev/null");
  std::istringstream lines(output);
  std::vector<std::string> digests;
  for (std::string line; std::getline(lines, line);) digests.push_back(line);
  if (digests.size() != 4) GTEST_SKIP() << "the Python blake3 module is not available";
  const std::size_t sizes[] = {0, 1025, 8193, 65537};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(common::hash::blake3_hex(pattern(sizes[i])), digests[i]);
}

TEST(Blake3, KnownDigestOfEmptyInput) {
  EXPECT_EQ(common::hash::blake3_hex(std::string_view{}),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(Blake3, IncrementalUpdatesMatchOneShot) {
  const auto bytes = pattern(70 * 1024 + 7);
  const auto expected = common::hash::blake3(bytes);
  for (std::size_t step : {1, 63, 64, 1000, 1024, 1025, 4096, 20000}) {
    SCOPED_TRACE(step);
    common::hash::Blake3 hasher;
    // The last piece is cut to what remains: 71687 bytes in steps of 20000 end with an update of
    // 11687.
    for (std::size_t at = 0; at < bytes.size(); at += step)
      hasher.update(std::span(bytes).subspan(at, std::min(step, bytes.size() - at)));
    EXPECT_EQ(hasher.finalize(), expected);
  }
}

}  // namespace
