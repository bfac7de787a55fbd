#include "ombrel/graph/storage/disk/parallel_crc32c.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "../file_bytes.hpp"
#include "../temp_dir.hpp"
#include "common/hash/crc32c.hpp"

namespace ombrel::graph::storage::disk {
namespace {

using storage::testing::TempDir;
using storage::testing::write_bytes;

constexpr std::size_t kCheckPieceBytes = std::size_t{256} << 10;

class CheckedFile {
 public:
  explicit CheckedFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~CheckedFile() { ::close(fd_); }
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Inputs of `sizes`, each checked from memory and from a file, all at once: every result is
// the input's whole CRC-32C, in the order of the inputs.
void expect_whole_crcs(std::span<const std::size_t> sizes) {
  const TempDir dir;
  std::mt19937_64 rng(5);
  std::vector<std::vector<std::uint8_t>> contents;
  std::vector<std::unique_ptr<CheckedFile>> files;
  std::vector<Crc32cInput> inputs;
  for (const std::size_t size : sizes) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
    const auto path = dir / ("input_" + std::to_string(size));
    write_bytes(path, bytes);
    files.push_back(std::make_unique<CheckedFile>(path));
    contents.push_back(std::move(bytes));
  }
  for (std::size_t i = 0; i < contents.size(); ++i) {
    inputs.push_back(Crc32cInput::of_memory(contents[i]));
    inputs.push_back(Crc32cInput::of_file(files[i]->fd(), contents[i].size()));
  }
  const auto crcs = crc32c_in_parallel(inputs);
  ASSERT_EQ(crcs.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << sizes[i / 2] << " bytes from " << (i % 2 == 0 ? "memory" : "a file"));
    ASSERT_TRUE(crcs[i].has_value());
    EXPECT_EQ(*crcs[i], common::hash::crc32c(contents[i / 2]));
  }
}

// Sizes around the piece boundaries, checked by pieces in parallel.
TEST(ParallelCrc32c, JoinsThePiecesOfEveryInputFromMemoryAndFromFiles) {
  const std::size_t sizes[] = {0, 1, kCheckPieceBytes - 1, kCheckPieceBytes, kCheckPieceBytes + 1, 3 * kCheckPieceBytes + 77};
  expect_whole_crcs(sizes);
}

// Inputs that together fill less than a piece, checked on the calling thread.
TEST(ParallelCrc32c, AFewSmallInputsAreCheckedWhole) {
  const std::size_t sizes[] = {0, 1, 100, kCheckPieceBytes / 4};
  expect_whole_crcs(sizes);
}

// A file that ends before the size it was given, and a descriptor that reads nothing, fail
// alone: the inputs around them keep their results.
TEST(ParallelCrc32c, AnInputThatCannotBeReadWholeFailsAlone) {
  const TempDir dir;
  const std::vector<std::uint8_t> bytes(kCheckPieceBytes + 10, 0x5A);
  write_bytes(dir / "short", bytes);
  const CheckedFile file(dir / "short");
  const Crc32cInput inputs[] = {Crc32cInput::of_memory(bytes), Crc32cInput::of_file(file.fd(), bytes.size() + 1),
                                Crc32cInput::of_file(1'000'000, 5), Crc32cInput::of_file(file.fd(), bytes.size())};
  const auto crcs = crc32c_in_parallel(inputs);
  ASSERT_EQ(crcs.size(), 4u);
  EXPECT_EQ(crcs[0], common::hash::crc32c(bytes));
  ASSERT_FALSE(crcs[1].has_value());
  EXPECT_EQ(crcs[1].error().message(), "the file ended while it was checked");
  ASSERT_FALSE(crcs[2].has_value());
  EXPECT_EQ(crcs[2].error().code, std::error_code(EBADF, std::system_category()));
  EXPECT_EQ(crcs[3], common::hash::crc32c(bytes));
}

}  // namespace
}  // namespace ombrel::graph::storage::disk
