#pragma once
#include <cstddef>
#include <cstdint>

// Internals of the BLAKE3 implementation shared by the portable code and the
// vector kernels.
namespace common::hash::detail {

inline constexpr std::size_t kBlockLen = 64;
inline constexpr std::size_t kChunkLen = 1024;
inline constexpr std::size_t kOutLen = 32;
inline constexpr std::size_t kMaxSimdDegree = 16;

inline constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

enum Flags : std::uint8_t { kChunkStart = 1, kChunkEnd = 2, kParent = 4, kRoot = 8 };

// Message word order of each of the 7 rounds: row r + 1 is row r permuted.
struct MsgSchedule {
  std::uint8_t rows[7][16];
};
constexpr MsgSchedule make_msg_schedule() {
  constexpr std::uint8_t kPermutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  MsgSchedule s{};
  for (std::uint8_t i = 0; i < 16; ++i) s.rows[0][i] = i;
  for (int r = 1; r < 7; ++r)
    for (int i = 0; i < 16; ++i) s.rows[r][i] = s.rows[r - 1][kPermutation[i]];
  return s;
}
inline constexpr MsgSchedule kMsgSchedule = make_msg_schedule();

// Which implementation of hash_many runs.
enum class Backend { kPortable, kAvx2, kAvx512 };

// Compresses one block into `cv` in place (chaining-value form).
void compress_in_place(std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint8_t block_len,
                       std::uint64_t counter, std::uint8_t flags);
// Full 64-byte compression output, used for the root.
void compress_xof(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint8_t block_len,
                  std::uint64_t counter, std::uint8_t flags, std::uint8_t out[64]);

// Hashes `num_inputs` inputs of `blocks` whole blocks each into 32-byte chaining values
// written one after another to `out`. Input i uses counter + i when increment_counter.
struct HashManyArgs {
  const std::uint8_t* const* inputs;
  std::size_t num_inputs;
  std::size_t blocks;
  const std::uint32_t* key;
  std::uint64_t counter;
  bool increment_counter;
  std::uint8_t flags;
  std::uint8_t flags_start;
  std::uint8_t flags_end;
  std::uint8_t* out;
};
void hash_many(const HashManyArgs& args);

// Vector kernels: hash exactly 8 (AVX2) or 16 (AVX-512) inputs of args.blocks blocks;
// args.num_inputs is ignored.
void hash8_avx2(const HashManyArgs& args);
void hash16_avx512(const HashManyArgs& args);

// Inputs hash_many processes at once with the active backend (1, 8 or 16).
std::size_t simd_degree();

// The backend in use, and a way for tests to pin one the processor supports.
Backend active_backend();
bool backend_supported(Backend backend);
void force_backend(Backend backend);

}  // namespace common::hash::detail
