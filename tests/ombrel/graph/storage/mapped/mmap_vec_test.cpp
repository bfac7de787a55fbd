/*
 * Checks arrays and byte buffers that live either on the heap or in a mapped file, mostly by
 * comparing their logical length with the size of the file on disk. Mapped files carry spare room,
 * so the two differ until the array is trimmed or saved onto its own path. The tests follow a
 * buffer through creation, growth, loading, saving and the move from heap to file. Scoped file
 * faults make single system steps fail, to show that the contents survive and a later try
 * succeeds.
 */
#include "ombrel/graph/storage/mapped/mmap_vec.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "ombrel/graph/storage/mapped/mapped_file.hpp"
#include "ombrel/graph/storage/mapped/mmap_bytes.hpp"
#include "ombrel/graph/storage/temp_dir.hpp"

namespace ombrel::graph::storage::mapped {
namespace {

using testing::TempDir;

std::uintmax_t size_of(const std::filesystem::path& path) { return std::filesystem::file_size(path); }

// The folder "missing" is never created, so the write fails with ENOENT.
TEST(PrivateFile, AFailedWriteNamesThePathAndTheSystemsReason) {
  TempDir dir;
  const std::filesystem::path path = dir.path() / "missing" / "arrays.bin";
  const std::uint8_t byte = 1;
  const auto failed = write_private_file(path, {&byte, 1});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "writing '" + path.string() + "': " + std::strerror(ENOENT));
}

TEST(MmapOrVec, MappedFilesHoldAtLeast64Records) {
  TempDir dir;
  struct Case {
    std::size_t capacity;
    std::uintmax_t records;
  };
  // Capacity is a request with a floor: 0 and 10 both give 64 records, or 512 bytes, while 100 is
  // taken as it is and gives 800.
  for (const Case c : {Case{0, 64}, Case{10, 64}, Case{100, 100}}) {
    SCOPED_TRACE(c.capacity);
    auto array = MmapOrVec<std::uint64_t>::mapped(dir / "a.bin", c.capacity);
    ASSERT_TRUE(array);
    EXPECT_EQ(array->len(), 0u);
    EXPECT_EQ(size_of(dir / "a.bin"), c.records * 8);
  }
  auto zeroed = MmapOrVec<std::uint32_t>::mapped_zeroed(dir / "z.bin", 3);
  ASSERT_TRUE(zeroed);
  EXPECT_EQ(zeroed->to_vec(), (std::vector<std::uint32_t>{0, 0, 0}));
  EXPECT_EQ(size_of(dir / "z.bin"), 64u * 4);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "z.bin").c_str(), &info), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(MmapOrVec, PushGrowsTheFileByDoubling) {
  TempDir dir;
  auto array = MmapOrVec<std::int64_t>::mapped(dir / "a.bin", 0);
  ASSERT_TRUE(array);
  // The first 64 values fill the smallest file; the 65th doubles it to 128 records. Index 64 then
  // holds 64 * 3 = 192.
  for (std::int64_t i = 0; i < 65; ++i) ASSERT_TRUE(array->try_push(i * 3));
  EXPECT_EQ(size_of(dir / "a.bin"), 128u * 8);
  EXPECT_EQ(array->get(64), 192);
  EXPECT_EQ(array->as_slice().size(), 65u);

  // A file of zero bytes must load as an empty array, and its first push must grow it to the usual
  // 64 records.
  std::ofstream(dir / "empty.bin").close();
  auto empty = MmapOrVec<std::int64_t>::load_mapped(dir / "empty.bin", 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->as_slice().empty());
  EXPECT_TRUE(empty->as_raw_bytes().empty());
  ASSERT_TRUE(empty->try_push(1));
  EXPECT_EQ(size_of(dir / "empty.bin"), 64u * 8);
}

TEST(MmapOrVec, CheckedReadsRefuseIndicesAtOrPastTheLength) {
  TempDir dir;
  auto mapped = MmapOrVec<std::uint64_t>::mapped(dir / "a.bin", 0);  // a file of 64 records, length 2
  ASSERT_TRUE(mapped);
  ASSERT_TRUE(mapped->try_push(7));
  ASSERT_TRUE(mapped->try_push(9));
  const auto heap = MmapOrVec<std::uint64_t>::from_vec({7, 9});
  const MmapOrVec<std::uint64_t>* arrays[] = {&*mapped, &heap};
  for (const MmapOrVec<std::uint64_t>* array : arrays) {
    SCOPED_TRACE(array->is_mapped() ? "mapped" : "heap");
    EXPECT_EQ(array->try_get(1).value(), 9u);
    // Index 2 is the first past the length. Index 63 still lies inside the mapped file, so the
    // check must use the length and not the capacity. SIZE_MAX would wrap in a check that adds to
    // the index.
    for (const std::size_t past : {std::size_t{2}, std::size_t{63}, SIZE_MAX}) {
      const auto read = array->try_get(past);
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message(), "Internal error at MmapOrVec::try_get: MmapOrVec index out of bounds");
    }
  }
}

TEST(MmapOrVec, LoadRefusesAFileShorterThanItsLength) {
  TempDir dir;
  {
    // The inner scope closes the stream, so all 100 bytes are in the file before it is loaded.
    std::ofstream out(dir / "a.bin", std::ios::binary);
    out << std::string(100, '\x01');
  }
  // 100 bytes hold 12 whole records of 8 bytes with 4 left over, which is accepted; 13 records
  // would need 104.
  auto fits = MmapOrVec<std::uint64_t>::load_mapped(dir / "a.bin", 12);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->capacity(), 12u);
  auto too_long = MmapOrVec<std::uint64_t>::load_mapped(dir / "a.bin", 13);
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(io::has_kind(too_long.error(), io::IoKind::InvalidData));
  EXPECT_EQ(too_long.error().message(), "File too small: 100 bytes for 13 elements of size 8");
  auto bytes = MmapBytes::load_mapped(dir / "a.bin", 101);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message(), "File too small for byte buffer");
}

TEST(MmapOrVec, SaveAndTrim) {
  TempDir dir;
  auto array = MmapOrVec<std::uint32_t>::mapped(dir / "a.bin", 0);
  ASSERT_TRUE(array);
  for (std::uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(array->try_push(i));
  ASSERT_TRUE(array->save_to_file(dir / "other.bin"));
  EXPECT_EQ(size_of(dir / "other.bin"), 20u);
  EXPECT_EQ(size_of(dir / "a.bin"), 256u) << "saving elsewhere leaves the own file alone";
  // The path is spelled differently but names the array's own file. Saving there trims the file to
  // its 5 records of 4 bytes, and the capacity drops to match.
  ASSERT_TRUE(array->save_to_file(dir / "." / "a.bin"));
  EXPECT_EQ(size_of(dir / "a.bin"), 20u);
  EXPECT_EQ(array->capacity(), 5u);
  EXPECT_EQ(array->to_vec(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));

  auto empty = MmapOrVec<std::uint32_t>::mapped(dir / "e.bin", 0);
  // Trimming an empty array leaves a file of zero bytes, and the array must still be able to grow
  // from there.
  ASSERT_TRUE(empty && empty->trim_to_logical_length());
  EXPECT_EQ(size_of(dir / "e.bin"), 0u);
  ASSERT_TRUE(empty->try_push(9));
  EXPECT_EQ(size_of(dir / "e.bin"), 256u);
}

TEST(MmapOrVec, CopyWithAppendCapacity) {
  const std::vector<std::uint64_t> five(5, 1);
  // Asking for room to append doubles the five elements to 10; asking for none keeps the copy
  // exact. An empty byte array starts at 8.
  EXPECT_EQ(copy_with_append_capacity<std::uint64_t>(five, 1)->capacity(), 10u);
  EXPECT_EQ(copy_with_append_capacity<std::uint64_t>(five, 0)->capacity(), 5u);
  EXPECT_EQ(copy_with_append_capacity<std::uint8_t>({}, 1)->capacity(), 8u);
}

TEST(MmapBytes, OverwriteHeapOnlyInsideAHeapBuffer) {
  TempDir dir;
  auto heap = MmapBytes::from_vec(std::vector<std::uint8_t>(10, 0));
  const std::uint8_t two[] = {7, 8};
  // Two bytes at 8 end exactly at the buffer's 10 bytes; at 9 they would end at 11, so the write
  // is refused.
  EXPECT_TRUE(heap.overwrite_heap(8, two));
  EXPECT_FALSE(heap.overwrite_heap(9, two));
  EXPECT_EQ(heap.as_raw_bytes()[9], 8);
  ASSERT_TRUE(heap.materialize_to_file(dir / "b.str"));
  EXPECT_EQ(size_of(dir / "b.str"), 4096u);
  // The same offset and bytes would fit, but the buffer is now mapped and the call serves heap
  // buffers only.
  EXPECT_FALSE(heap.overwrite_heap(0, two));
}

// What a write is charged for before an append must be what the append then allocates: the
// new heap buffer's size when it lacks room, nothing while it has room or is mapped.
TEST(MmapBytes, AnAppendAllocatesWhatItWasWeighedAt) {
  TempDir dir;
  auto bytes = MmapBytes::from_vec(std::vector<std::uint8_t>(1000, 1));
  for (const std::size_t n : {std::size_t{1}, std::size_t{10}, std::size_t{5000}, std::size_t{0}, std::size_t{3}}) {
    SCOPED_TRACE(n);
    // Both values must be read before the append, which may change the capacity.
    const std::size_t before = bytes.capacity();
    const std::size_t weighed = bytes.append_allocation(n);
    ASSERT_TRUE(bytes.append(std::vector<std::uint8_t>(n, 2)));
    // The charge is the whole new buffer, not just the growth, and zero when the capacity did not
    // change.
    EXPECT_EQ(weighed, bytes.capacity() == before ? 0 : bytes.capacity());
  }
  ASSERT_TRUE(bytes.materialize_to_file(dir / "c.str"));
  EXPECT_EQ(bytes.append_allocation(std::size_t{1} << 20), 0u);
}

TEST(MmapOrVec, FailedGrowthKeepsTheArray) {
  TempDir dir;
  auto array = MmapOrVec<std::uint64_t>::mapped(dir / "a.bin", 0);
  ASSERT_TRUE(array);
  // Fills the file's 64 records, so the next push has to grow it and run into the fault.
  for (std::uint64_t i = 0; i < 64; ++i) ASSERT_TRUE(array->try_push(i));
  {
    ScopedFileFault fault(FileOp::Resize);
    EXPECT_FALSE(array->try_push(64));
  }
  {
    ScopedFileFault fault(FileOp::Map);
    const auto failed = array->try_push(64);
    ASSERT_FALSE(failed);
    // rfind with position 0 tests for a prefix; what follows it is left unchecked.
    EXPECT_EQ(failed.error().message().rfind("mmap remap failed for " + (dir / "a.bin").string() + ": ", 0), 0u);
  }
  EXPECT_EQ(array->len(), 64u);
  EXPECT_EQ(array->get(63), 63u);
  // The faults ended with their scopes, so the same push now succeeds and lands at index 64.
  ASSERT_TRUE(array->try_push(64));
  EXPECT_EQ(array->get(64), 64u);
}

TEST(MmapOrVec, FailedMaterialisationStaysOnTheHeap) {
  TempDir dir;
  auto array = MmapOrVec<std::int32_t>::from_vec({1, 2, 3});
  // Each failure leaves the array on the heap, and the attempts share one path, so what a failed
  // one leaves behind must not block the next.
  for (const FileOp op : {FileOp::Resize, FileOp::Map, FileOp::Flush}) {
    ScopedFileFault fault(op);
    EXPECT_FALSE(array.materialize_to_file(dir / "a.i32"));
    EXPECT_FALSE(array.is_mapped());
  }
  ASSERT_TRUE(array.materialize_to_file(dir / "a.i32"));
  EXPECT_TRUE(array.is_mapped());
  EXPECT_EQ(array.to_vec(), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(MmapOrVec, NeverWritesThroughASymbolicLink) {
  TempDir dir;
  std::ofstream(dir / "target").put('x');
  std::filesystem::create_symlink(dir / "target", dir / "link.bin");
  auto array = MmapOrVec<std::uint8_t>::from_vec({1, 2});
  // The link itself is replaced by a regular file, so the two bytes do not reach the target.
  ASSERT_TRUE(array.materialize_to_file(dir / "link.bin"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link.bin"));
  EXPECT_EQ(size_of(dir / "target"), 1u) << "the link's target is untouched";
  // A missing file is an error even for length 0, unlike an empty file.
  EXPECT_FALSE(MmapOrVec<std::uint8_t>::load_mapped(dir / "missing", 0));
}

}  // namespace
}  // namespace ombrel::graph::storage::mapped
