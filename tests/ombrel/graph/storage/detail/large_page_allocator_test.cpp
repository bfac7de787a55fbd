/*
 * Checks that large buffers are placed on huge-page boundaries and advised to the kernel, and that
 * their contents survive growth, copying and shrinking. The advice cannot be seen from the buffer
 * itself, so the tests look up the mapping that holds an address in /proc/self/smaps and search
 * its flags, which ties them to Linux. The same probe serves vectors using the allocator, the
 * mapped arrays built on large buffers, and raw memory passed straight to advise_huge_pages.
 */
#include "ombrel/graph/storage/detail/large_page_allocator.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "ombrel/graph/storage/mapped/mmap_vec.hpp"

namespace ombrel::graph::storage::detail {
namespace {

// Two MiB. It must stay a power of two, because the rounding mask further down depends on it.
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// The advice flags ("VmFlags") of the mapping holding `address`, from /proc/self/smaps.
std::string mapping_flags(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    // A mapping starts with a line such as "7f00-7f20 rw-p", in hex. Attribute lines fail this
    // parse or lack the dash, so they leave inside as it was until the VmFlags line of the same
    // mapping is reached.
    if (std::istringstream range(line); range >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line;
    }
  }
  return "";
}

// Flags are two-letter codes separated by spaces, and hg marks memory advised for huge pages. An
// address found in no mapping gives an empty line and so reads as not advised.
bool on_huge_page_advice(const void* address) { return mapping_flags(address).find(" hg") != std::string::npos; }

TEST(LargePageAllocator, LargeBuffersAreAlignedAndAdvisedSmallOnesStayOnTheHeap) {
  struct Case {
    std::size_t bytes;
    bool large;
  };
  for (const Case c : {Case{64, false}, Case{kLargeBufferBytes - 1, false}, Case{kLargeBufferBytes, true},
                       Case{3 * kHugePage + 1, true}}) {
    SCOPED_TRACE(c.bytes);
    LargePageVector<std::uint8_t> buffer;
    // Elements are one byte, so the reserved count is the size in bytes. Nothing is written, since
    // the advice belongs to the mapping and shows before any page is touched.
    buffer.reserve(c.bytes);
    const void* data = buffer.data();
    EXPECT_EQ(on_huge_page_advice(data), c.large);
    if (c.large) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % kHugePage, 0u);
    }
  }
}

TEST(LargePageAllocator, RecordsSurviveGrowthAcrossTheThresholdAndCopies) {
  // Three times the threshold, so growing from empty moves the records from small buffers to large
  // ones along the way.
  const std::size_t count = 3 * kLargeBufferBytes / sizeof(std::uint64_t);
  LargePageVector<std::uint64_t> grown;
  for (std::uint64_t i = 0; i < count; ++i) grown.push_back(i * 7);
  ASSERT_TRUE(on_huge_page_advice(grown.data()));
  LargePageVector<std::uint64_t> copy = grown;
  copy[5] = 1;
  copy.push_back(99);
  EXPECT_EQ(grown[5], 35u);
  EXPECT_EQ(grown.size(), count);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Stops at the first wrong record rather than reporting each of a very long run. Index 5 is
    // skipped for the copy because it was changed there on purpose.
    if (grown[i] != i * 7 || (i != 5 && copy[i] != i * 7)) FAIL() << "record " << i << " changed";
  }
  EXPECT_EQ(copy.back(), 99u);
  grown.resize(10);
  // Ten records are far below the threshold, so shrinking must move them back to a small buffer
  // without the advice and keep their values, such as 9 * 7 = 63.
  grown.shrink_to_fit();
  EXPECT_FALSE(on_huge_page_advice(grown.data()));
  EXPECT_EQ(grown[9], 63u);
}

TEST(LargePageAllocator, ArraysKeepTheirRecordsOnLargePages) {
  const std::size_t count = 2 * kLargeBufferBytes / sizeof(std::uint32_t);
  auto array = mapped::MmapOrVec<std::uint32_t>::with_capacity(0);
  for (std::uint32_t i = 0; i < count; ++i) ASSERT_TRUE(array.try_push(i ^ 0x5a5a));
  ASSERT_TRUE(on_huge_page_advice(array.as_slice().data()));
  const auto copy = array.heap_copy(1);
  const auto snapshot = array.snapshot();
  ASSERT_TRUE(copy);
  ASSERT_TRUE(snapshot);
  // Changes the original after both copies were taken. Record 0 must still read 0x5a5a in each of
  // them, which shows that neither sees the write.
  array.set(0, 7);
  for (const mapped::MmapOrVec<std::uint32_t>* other : {&*copy, &*snapshot}) {
    ASSERT_EQ(other->len(), count);
    EXPECT_TRUE(on_huge_page_advice(other->as_slice().data()));
    for (std::uint32_t i = 0; i < count; ++i) {
      if (other->get(i) != (i ^ 0x5a5a)) FAIL() << "record " << i << " differs";
    }
  }
  EXPECT_EQ(mapped::MmapOrVec<std::uint32_t>::from_vec({1, 2, 3}).to_vec(), (std::vector<std::uint32_t>{1, 2, 3}));
}

// Another allocator's buffer, at every placement against the huge pages of a fresh mapping of
// eight: the advice covers exactly the whole huge pages inside the buffer, so that a buffer
// sharing its first or last page with other memory leaves that page alone, and a small buffer
// is not advised at all.
TEST(LargePageAllocator, AdviceCoversTheWholeHugePagesInsideABufferAndNoOther) {
  struct Case {
    const char* name;
    std::uintptr_t offset;  // from the mapping's first huge page
    std::size_t bytes;
    unsigned advised;  // bit k: the mapping's huge page k is advised
  };
  constexpr std::uintptr_t kHalf = kHugePage / 2;
  // In huge pages, the first buffer runs from 0.5 to 3.5 and so holds pages 1 and 2 whole, giving
  // 0b0110. The third ends exactly at 2.0 and holds page 1 alone; the fourth, from 0.25 to 1.75,
  // holds none.
  const Case cases[] = {
      {"unaligned, three pages long", kHalf, 3 * kHugePage, 0b0110},
      {"aligned, two pages long", kHugePage, 2 * kHugePage, 0b0110},
      {"unaligned, ending on a page boundary", kHalf, kHalf + kHugePage, 0b0010},
      {"unaligned, holding no whole page", kHugePage / 4, kHugePage + kHalf, 0},
      {"aligned, just under the large size", kHugePage, kLargeBufferBytes - 1, 0},
  };
  constexpr std::size_t kPages = 8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ninth page is slack: rounding the start up to a boundary can lose part of a page, and
    // eight whole ones must remain. A new mapping for each case keeps earlier advice out of the
    // result.
    void* mapped = mmap(nullptr, (kPages + 1) * kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    // Rounds up to a huge-page boundary: a mapping at 5 MiB gives 6 MiB, and one already aligned
    // stays where it is.
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(mapped) + kHugePage - 1) & ~(kHugePage - 1);
    advise_huge_pages(reinterpret_cast<void*>(first + c.offset), c.bytes);
    for (std::size_t page = 0; page < kPages; ++page) {
      const bool expected = ((c.advised >> page) & 1u) != 0;
      EXPECT_EQ(on_huge_page_advice(reinterpret_cast<const void*>(first + page * kHugePage)), expected)
          << "huge page " << page;
    }
    // Unmapping takes the address mmap returned, not the rounded one, so that the slack is
    // released too.
    munmap(mapped, (kPages + 1) * kHugePage);
  }
}

}  // namespace
}  // namespace ombrel::graph::storage::detail
