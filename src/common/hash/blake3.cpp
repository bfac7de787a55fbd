/*
 * Computes BLAKE3 digests by hashing 1024-byte chunks and joining their chaining values pairwise
 * into a binary tree. update() fills the open chunk, then hands large aligned subtrees to
 * recursive helpers, which batch chunks and parents through hash_many and the vector kernels.
 * Results of finished subtrees wait on a stack and are merged late, because the root node needs
 * its own flag and is known only when input ends. finalize() folds the open chunk and the stack
 * from right to left without changing the hasher. The process-wide backend choice affects batch
 * widths, not the digest.
 */
#include "common/hash/blake3.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "common/hash/detail/blake3_impl.hpp"
#include "common/hash/detail/blake3_rounds.hpp"

namespace common::hash {
namespace detail {
namespace {

std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void store32(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

// Leaves the raw 16-word state in v; the two callers apply different final XORs. The state is the
// chaining value, four IV words, the counter split low word first, the block length and the flags.
void compress_rounds(std::uint32_t v[16], const std::uint32_t cv[8], const std::uint8_t* block,
                     std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags) {
  std::uint32_t m[16];
  // Reads all 64 bytes whatever block_len says, so a short block must arrive padded with zeros.
  for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  for (int i = 0; i < 8; ++i) v[i] = cv[i];
  for (int i = 0; i < 4; ++i) v[8 + i] = kIv[i];
  v[12] = static_cast<std::uint32_t>(counter);
  v[13] = static_cast<std::uint32_t>(counter >> 32);
  v[14] = block_len;
  v[15] = flags;
  rounds(v, m);
}

void hash_one_portable(const HashManyArgs& args, std::size_t i) {
  std::uint32_t cv[8];
  std::copy_n(args.key, 8, cv);
  const std::uint64_t counter = args.counter + (args.increment_counter ? i : 0);
  std::uint8_t flags = args.flags | args.flags_start;
  for (std::size_t b = 0; b < args.blocks; ++b) {
    // The start flag applies to the first block and the end flag to the last; with a single block,
    // both land on the same compression.
    if (b + 1 == args.blocks) flags |= args.flags_end;
    compress_in_place(cv, args.inputs[i] + b * kBlockLen, kBlockLen, counter, flags);
    flags = args.flags;
  }
  for (int w = 0; w < 8; ++w) store32(args.out + i * kOutLen + 4 * w, cv[w]);
}

bool cpu_has(Backend backend) {
  switch (backend) {
    case Backend::kAvx512: return __builtin_cpu_supports("avx512f");
    case Backend::kAvx2: return __builtin_cpu_supports("avx2");
    case Backend::kPortable: return true;
  }
  return false;
}

Backend detect_backend() {
  // Widest first, since the first supported backend wins.
  for (Backend b : {Backend::kAvx512, Backend::kAvx2})
    if (cpu_has(b)) return b;
  return Backend::kPortable;
}

std::atomic<Backend>& backend_slot() {
  // Detection runs once, on first use, and initialization of a local static is thread-safe.
  // Relaxed access is enough because the slot publishes no other data.
  static std::atomic<Backend> slot{detect_backend()};
  return slot;
}

}  // namespace

// These widths must match those used in hash_many and may not exceed kMaxSimdDegree, which sizes
// the stack arrays below.
std::size_t simd_degree() {
  switch (active_backend()) {
    case Backend::kAvx512: return 16;
    case Backend::kAvx2: return 8;
    case Backend::kPortable: return 1;
  }
  return 1;
}

void compress_in_place(std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint8_t block_len,
                       std::uint64_t counter, std::uint8_t flags) {
  std::uint32_t v[16];
  compress_rounds(v, cv, block, block_len, counter, flags);
  for (int i = 0; i < 8; ++i) cv[i] = v[i] ^ v[i + 8];
}

void compress_xof(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint8_t block_len,
                  std::uint64_t counter, std::uint8_t flags, std::uint8_t out[64]) {
  std::uint32_t v[16];
  compress_rounds(v, cv, block, block_len, counter, flags);
  for (int i = 0; i < 8; ++i) {
    store32(out + 4 * i, v[i] ^ v[i + 8]);
    // The second half mixes the input chaining value back in. The first half equals what
    // compress_in_place yields, and root() keeps just that half.
    store32(out + 32 + 4 * i, v[i + 8] ^ cv[i]);
  }
}

void hash_many(const HashManyArgs& args) {
  // A working copy that advances past finished inputs. With AVX-512, 29 inputs run as one batch of
  // 16, one of 8, and 5 single ones.
  HashManyArgs rest = args;
  const Backend backend = active_backend();
  const auto run_wide = [&rest](std::size_t width, void (*kernel)(const HashManyArgs&)) {
    while (rest.num_inputs >= width) {
      kernel(rest);
      rest.inputs += width;
      rest.num_inputs -= width;
      // Keeps input i of the original call at counter + i, although the kernels and the portable
      // loop count from zero within each batch.
      if (rest.increment_counter) rest.counter += width;
      rest.out += width * kOutLen;
    }
  };
  if (backend == Backend::kAvx512) run_wide(16, hash16_avx512);
  if (backend != Backend::kPortable) run_wide(8, hash8_avx2);
  for (std::size_t i = 0; i < rest.num_inputs; ++i) hash_one_portable(rest, i);
}

Backend active_backend() { return backend_slot().load(std::memory_order_relaxed); }
bool backend_supported(Backend backend) { return cpu_has(backend); }
// Stores without checking support, so ask backend_supported first. Do not switch while a hash is
// running: compress_subtree_wide reads the degree again at each level and lays out its buffer by
// it.
void force_backend(Backend backend) { backend_slot().store(backend, std::memory_order_relaxed); }

}  // namespace detail

using detail::kBlockLen;
using detail::kChunkLen;
using detail::kOutLen;

namespace {

// What one compression would produce, kept so the caller picks chaining value or root.
struct Output {
  std::uint32_t cv[8];
  std::uint8_t block[kBlockLen];
  std::uint8_t block_len;
  std::uint64_t counter;
  std::uint8_t flags;

  void chaining_value(std::uint8_t out[32]) const {
    std::uint32_t words[8];
    std::copy_n(cv, 8, words);
    detail::compress_in_place(words, block, block_len, counter, flags);
    for (int i = 0; i < 8; ++i) std::memcpy(out + 4 * i, &words[i], 4);  // little-endian hosts
  }
  Blake3Digest root() const {
    std::uint8_t wide[64];
    // The root's output counter is 0 and does not come from the stored one. kRoot is added here
    // alone, so the same Output can still serve as an inner node.
    detail::compress_xof(cv, block, block_len, 0, flags | detail::kRoot, wide);
    Blake3Digest digest;
    std::copy_n(wide, digest.size(), digest.begin());
    return digest;
  }
};
static_assert(std::endian::native == std::endian::little, "chaining values are stored as raw words");

// Copies both children into the block, so the caller may overwrite their storage with the result.
// The counter stays 0, as parents have no position.
Output parent_output(const std::uint8_t left_and_right[64]) {
  Output out{};
  std::copy_n(detail::kIv, 8, out.cv);
  std::copy_n(left_and_right, kBlockLen, out.block);
  out.block_len = kBlockLen;
  out.flags = detail::kParent;
  return out;
}

// Hashes chunks [0, len) of `input` (the last may be partial and is then hashed
// alone) into chaining values; returns their count.
std::size_t compress_chunks_parallel(const std::uint8_t* input, std::size_t len, std::uint64_t chunk_counter,
                                     std::uint8_t* out);

// Joins neighbours into parents, at most kMaxSimdDegree of them, so num_cvs may not exceed twice
// that.
std::size_t compress_parents_parallel(const std::uint8_t* cvs, std::size_t num_cvs, std::uint8_t* out) {
  const std::uint8_t* parents[detail::kMaxSimdDegree];
  const std::size_t num_parents = num_cvs / 2;
  for (std::size_t i = 0; i < num_parents; ++i) parents[i] = cvs + 2 * i * kOutLen;
  detail::hash_many({parents, num_parents, 1, detail::kIv, 0, false, detail::kParent, 0, 0, out});
  // An odd value has no sibling yet and moves up unchanged: 5 values become 2 parents plus the
  // fifth, 3 in all.
  if (num_cvs % 2 == 1) {
    std::copy_n(cvs + 2 * num_parents * kOutLen, kOutLen, out + num_parents * kOutLen);
    return num_parents + 1;
  }
  return num_parents;
}

// Bytes of the left subtree: the largest power-of-two number of whole chunks below len.
std::size_t left_len(std::size_t len) {
  // Subtracting 1 keeps the right side non-empty: 4096 bytes split into 2048 and 2048, not 4096
  // and 0. Needs len > kChunkLen, or the left side would be empty.
  const std::size_t full_chunks = (len - 1) / kChunkLen;
  return std::bit_floor(full_chunks) * kChunkLen;
}

// Hashes the chunks of a subtree as widely as the vector unit allows and leaves at
// most max(2, degree) chaining values in `out`; returns their count.
std::size_t compress_subtree_wide(const std::uint8_t* input, std::size_t len, std::uint64_t chunk_counter,
                                  std::uint8_t* out) {
  const std::size_t degree = detail::simd_degree();
  if (len <= degree * kChunkLen) return compress_chunks_parallel(input, len, chunk_counter, out);
  const std::size_t left = left_len(len);
  // The left half leaves `degree` values, or 2 when one lane must still join two chunks.
  const std::size_t wide = (degree == 1 && left > kChunkLen) ? 2 : degree;
  // The left half fills exactly `wide` slots and the right half starts right after them, so the
  // values lie contiguous and in input order for the joining step. With degree 8 and 20 chunks, 8
  // left and 4 right values become 6 parents.
  std::uint8_t cvs[2 * detail::kMaxSimdDegree * kOutLen];
  const std::size_t left_n = compress_subtree_wide(input, left, chunk_counter, cvs);
  const std::size_t right_n =
      compress_subtree_wide(input + left, len - left, chunk_counter + left / kChunkLen, cvs + wide * kOutLen);
  if (left_n == 1) {  // only with degree 1: keep both children for the caller to join
    std::copy_n(cvs, 2 * kOutLen, out);
    return 2;
  }
  return compress_parents_parallel(cvs, left_n + right_n, out);
}

// Reduces a subtree of at least two chunks to the two chaining values of its root's children.
void compress_subtree_to_parent_node(const std::uint8_t* input, std::size_t len, std::uint64_t chunk_counter,
                                     std::uint8_t out[2 * kOutLen]) {
  std::uint8_t cvs[2 * detail::kMaxSimdDegree * kOutLen];
  std::size_t n = compress_subtree_wide(input, len, chunk_counter, cvs);
  std::uint8_t joined[detail::kMaxSimdDegree * kOutLen];
  // Stops at two values instead of one, because joining them might be the root compression, which
  // only finalize() can decide.
  while (n > 2) {
    n = compress_parents_parallel(cvs, n, joined);
    std::copy_n(joined, n * kOutLen, cvs);
  }
  std::copy_n(cvs, 2 * kOutLen, out);
}

}  // namespace

Blake3::Blake3() { reset_chunk(0); }

// Old bytes in buf may stay, since readers go by buf_len. The stack is not touched.
void Blake3::reset_chunk(std::uint64_t chunk_counter) {
  std::copy_n(detail::kIv, 8, chunk_.cv);
  chunk_.chunk_counter = chunk_counter;
  chunk_.buf_len = 0;
  chunk_.blocks_compressed = 0;
}

std::size_t Blake3::chunk_len() const { return kBlockLen * chunk_.blocks_compressed + chunk_.buf_len; }

namespace {

std::uint8_t start_flag(std::uint8_t blocks_compressed) {
  return blocks_compressed == 0 ? detail::kChunkStart : 0;
}

}  // namespace

// The caller keeps len within the room left in the chunk. A full block waits in buf until more
// bytes come, so a complete chunk holds 15 compressed blocks and 64 buffered bytes, ready for the
// end flag.
void Blake3::update_chunk(const std::uint8_t* input, std::size_t len) {
  while (len > 0) {
    if (chunk_.buf_len == kBlockLen) {  // more input follows, so this block is not the chunk's last
      detail::compress_in_place(chunk_.cv, chunk_.buf, kBlockLen, chunk_.chunk_counter,
                                start_flag(chunk_.blocks_compressed));
      ++chunk_.blocks_compressed;
      chunk_.buf_len = 0;
    }
    const std::size_t take = std::min(kBlockLen - chunk_.buf_len, len);
    std::memcpy(chunk_.buf + chunk_.buf_len, input, take);
    chunk_.buf_len = static_cast<std::uint8_t>(chunk_.buf_len + take);
    input += take;
    len -= take;
  }
}

namespace {

Output chunk_output(const std::uint32_t cv[8], const std::uint8_t* buf, std::uint8_t buf_len,
                    std::uint64_t counter, std::uint8_t blocks_compressed) {
  Output out{};
  std::copy_n(cv, 8, out.cv);
  // The value-initialized block supplies the zero padding after buf_len bytes; empty input gives
  // an all-zero block of length 0.
  std::memcpy(out.block, buf, buf_len);
  out.block_len = buf_len;
  out.counter = counter;
  out.flags = start_flag(blocks_compressed) | detail::kChunkEnd;
  return out;
}

std::size_t compress_chunks_parallel(const std::uint8_t* input, std::size_t len, std::uint64_t chunk_counter,
                                     std::uint8_t* out) {
  const std::uint8_t* chunks[detail::kMaxSimdDegree];
  std::size_t n = 0;
  // Callers pass at most simd_degree() chunks' worth of bytes, which keeps n within the array.
  for (; (n + 1) * kChunkLen <= len; ++n) chunks[n] = input + n * kChunkLen;
  detail::hash_many({chunks, n, kChunkLen / kBlockLen, detail::kIv, chunk_counter, true, 0, detail::kChunkStart,
                     detail::kChunkEnd, out});
  const std::size_t tail = len - n * kChunkLen;
  if (tail == 0) return n;
  // The partial last chunk: whole blocks first, then the final block from a copy.
  std::uint32_t cv[8];
  std::copy_n(detail::kIv, 8, cv);
  const std::uint8_t* p = input + n * kChunkLen;
  std::uint8_t blocks = 0;
  std::size_t left = tail;
  // Strictly greater, so the last block, even a full one, is left for chunk_output to mark as the
  // chunk's end. A tail of 130 bytes compresses two blocks here and leaves 2 bytes.
  for (; left > kBlockLen; left -= kBlockLen, p += kBlockLen, ++blocks)
    detail::compress_in_place(cv, p, kBlockLen, chunk_counter + n, start_flag(blocks));
  chunk_output(cv, p, static_cast<std::uint8_t>(left), chunk_counter + n, blocks).chaining_value(out + n * kOutLen);
  return n + 1;
}

}  // namespace

void Blake3::merge_cv_stack(std::uint64_t total_chunks) {
  // Each set bit of the chunk count stands for one complete subtree: 6 chunks (binary 110) leave
  // two entries, covering 4 and 2 chunks.
  const auto keep = static_cast<std::size_t>(std::popcount(total_chunks));
  while (cv_stack_len_ > keep) {
    std::uint8_t* pair = cv_stack_ + (cv_stack_len_ - 2) * kOutLen;
    parent_output(pair).chaining_value(pair);
    --cv_stack_len_;
  }
}

// Merging happens before the push, lazily, so the stack's top stays available to
// finalize() as long as it might be the root's child.
void Blake3::push_cv(const std::uint8_t cv[32], std::uint64_t chunk_counter) {
  // chunk_counter is the number of chunks before this value. Pushing chunk 2 first joins chunks 0
  // and 1, then leaves two entries.
  merge_cv_stack(chunk_counter);
  std::copy_n(cv, kOutLen, cv_stack_ + cv_stack_len_ * kOutLen);
  ++cv_stack_len_;
}

void Blake3::update(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* input = bytes.data();
  std::size_t len = bytes.size();
  if (chunk_len() > 0) {
    const std::size_t take = std::min(kChunkLen - chunk_len(), len);
    update_chunk(input, take);
    input += take;
    len -= take;
    // The chunk stays open even if now full, as it may turn out to be the last one.
    if (len == 0) return;
    std::uint8_t cv[kOutLen];
    chunk_output(chunk_.cv, chunk_.buf, chunk_.buf_len, chunk_.chunk_counter, chunk_.blocks_compressed)
        .chaining_value(cv);
    push_cv(cv, chunk_.chunk_counter);
    reset_chunk(chunk_.chunk_counter + 1);
  }
  // Whole subtrees go through the wide path; at least one byte stays for the chunk
  // state, so the last chunk is still open when finalize() decides what the root is.
  while (len > kChunkLen) {
    std::size_t subtree = std::bit_floor(len);
    // A subtree must start at a multiple of its own size, or its nodes would not match the tree.
    // With 3 chunks done and 8192 bytes to go, the loop takes 1, 4 and 2 chunks, and the last 1024
    // bytes go to the open chunk.
    const std::uint64_t done = chunk_.chunk_counter * kChunkLen;
    while (((subtree - 1) & done) != 0) subtree /= 2;
    const std::uint64_t subtree_chunks = subtree / kChunkLen;
    // Since len exceeds one chunk and `done` is a multiple of a chunk, the halving stops at
    // kChunkLen at the lowest; this branch hashes exactly one chunk.
    if (subtree <= kChunkLen) {
      update_chunk(input, subtree);
      std::uint8_t cv[kOutLen];
      chunk_output(chunk_.cv, chunk_.buf, chunk_.buf_len, chunk_.chunk_counter, chunk_.blocks_compressed)
          .chaining_value(cv);
      push_cv(cv, chunk_.chunk_counter);
    } else {
      std::uint8_t pair[2 * kOutLen];
      compress_subtree_to_parent_node(input, subtree, chunk_.chunk_counter, pair);
      push_cv(pair, chunk_.chunk_counter);
      // The right child begins half a subtree later, and its counter keeps push_cv from merging it
      // with the left one just pushed.
      push_cv(pair + kOutLen, chunk_.chunk_counter + subtree_chunks / 2);
    }
    reset_chunk(chunk_.chunk_counter + subtree_chunks);
    input += subtree;
    len -= subtree;
  }
  if (len > 0) {
    update_chunk(input, len);
    // With bytes in the open chunk, the two children pushed last can no longer be the root's, so
    // they are joined now. Otherwise finalize() would pair the open chunk with the right child
    // alone.
    merge_cv_stack(chunk_.chunk_counter);
  }
}

Blake3Digest Blake3::finalize() const {
  Output out = chunk_output(chunk_.cv, chunk_.buf, chunk_.buf_len, chunk_.chunk_counter, chunk_.blocks_compressed);
  // Input of up to one chunk has no parents, so the chunk itself is the root.
  if (cv_stack_len_ == 0) return out.root();
  std::size_t remaining = cv_stack_len_;
  // Happens when a subtree used up the input, as 2048 bytes in one update do. That path pushes two
  // values, so a non-empty stack holds at least two here.
  if (chunk_len() == 0) {  // the stack's top two are the root's children
    remaining -= 2;
    out = parent_output(cv_stack_ + remaining * kOutLen);
  }
  // The stack's top is the nearest left sibling. With 7 chunks, chunk 6 joins the value of chunks
  // 4-5, then that of chunks 0-3.
  while (remaining > 0) {
    --remaining;
    std::uint8_t pair[2 * kOutLen];
    std::copy_n(cv_stack_ + remaining * kOutLen, kOutLen, pair);
    out.chaining_value(pair + kOutLen);
    out = parent_output(pair);
  }
  return out.root();
}

Blake3Digest blake3(std::span<const std::uint8_t> bytes) {
  Blake3 hasher;
  hasher.update(bytes);
  return hasher.finalize();
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

std::string blake3_hex(std::span<const std::uint8_t> bytes) { return to_hex(blake3(bytes)); }

std::string blake3_hex(std::string_view bytes) {
  return blake3_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace common::hash
