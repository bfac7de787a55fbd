#include "common/hash/crc32c.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace common::hash {
namespace {

// States are polynomials over GF(2) in the reflected form: bit 31 holds the coefficient of x^0
// and bit 0 that of x^31. Feeding a zero bit multiplies the state by x modulo P.
constexpr std::uint32_t kPolynomial = 0x82F63B78u;
constexpr std::uint32_t kOne = 0x80000000u;

constexpr std::uint32_t times_x(std::uint32_t state) { return (state & 1) != 0 ? (state >> 1) ^ kPolynomial : state >> 1; }

// a * b mod P.
constexpr std::uint32_t multiply(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t term = kOne; term != 0; term >>= 1, b = times_x(b)) {
    if ((a & term) != 0) product ^= b;
  }
  return product;
}

// x^(8 * 2^k) mod P: the factor of 2^k zero bytes.
constexpr std::array<std::uint32_t, 64> make_zero_powers() {
  std::array<std::uint32_t, 64> powers{};
  std::uint32_t power = kOne;
  for (int bit = 0; bit < 8; ++bit) power = times_x(power);
  for (std::uint32_t& entry : powers) {
    entry = power;
    power = multiply(power, power);
  }
  return powers;
}

constexpr std::array<std::uint32_t, 64> kZeroPowers = make_zero_powers();

// x^(8 * bytes) mod P: the state that `bytes` zero bytes turn kOne into.
constexpr std::uint32_t zeros_factor(std::uint64_t bytes) {
  std::uint32_t factor = kOne;
  for (std::size_t k = 0; bytes != 0; ++k, bytes >>= 1) {
    if ((bytes & 1) != 0) factor = multiply(factor, kZeroPowers[k]);
  }
  return factor;
}

constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = times_x(c);
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = make_table();

std::uint32_t by_table(std::span<const std::uint8_t> bytes, std::uint32_t state) {
  for (const std::uint8_t byte : bytes) state = kTable[(state ^ byte) & 0xFF] ^ (state >> 8);
  return state;
}

#if defined(__x86_64__)
// Multiplication of a state by the factor of a fixed run of zero bytes, one table per byte of
// the state (multiplication is linear in the state).
struct ZeroShift {
  std::array<std::array<std::uint32_t, 256>, 4> by_byte;

  std::uint32_t operator()(std::uint32_t state) const {
    return by_byte[0][state & 0xFF] ^ by_byte[1][(state >> 8) & 0xFF] ^ by_byte[2][(state >> 16) & 0xFF] ^
           by_byte[3][state >> 24];
  }
};

constexpr ZeroShift make_zero_shift(std::uint64_t bytes) {
  ZeroShift shift{};
  const std::uint32_t factor = zeros_factor(bytes);
  for (std::uint32_t k = 0; k < 4; ++k) {
    for (std::uint32_t byte = 0; byte < 256; ++byte) shift.by_byte[k][byte] = multiply(factor, byte << (8 * k));
  }
  return shift;
}

template <std::size_t Stripe>
constexpr ZeroShift kStripeShift = make_zero_shift(Stripe);

std::uint64_t load_word(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// One instruction takes three times as long to give its result as to issue, so one stream of
// them leaves two thirds of the unit idle: each block of 3 * Stripe bytes runs as three
// streams over its thirds, joined by shifting the earlier ones past the bytes that follow
// them. Consumes the whole blocks at the front of `bytes`.
template <std::size_t Stripe>
__attribute__((target("sse4.2"))) std::uint32_t by_three_streams(std::span<const std::uint8_t>& bytes,
                                                                 std::uint32_t state) {
  static_assert(Stripe % 8 == 0);
  const std::uint8_t* p = bytes.data();
  const std::size_t blocks = bytes.size() / (3 * Stripe);
  for (std::size_t block = 0; block < blocks; ++block, p += 3 * Stripe) {
    std::uint64_t first = state;
    std::uint64_t second = 0;
    std::uint64_t third = 0;
    for (std::size_t at = 0; at < Stripe; at += 8) {
      first = _mm_crc32_u64(first, load_word(p + at));
      second = _mm_crc32_u64(second, load_word(p + Stripe + at));
      third = _mm_crc32_u64(third, load_word(p + 2 * Stripe + at));
    }
    const ZeroShift& shift = kStripeShift<Stripe>;
    state = shift(shift(static_cast<std::uint32_t>(first)) ^ static_cast<std::uint32_t>(second)) ^
            static_cast<std::uint32_t>(third);
  }
  bytes = bytes.subspan(blocks * 3 * Stripe);
  return state;
}

__attribute__((target("sse4.2"))) std::uint32_t by_one_stream(std::span<const std::uint8_t> bytes,
                                                              std::uint32_t state) {
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  std::uint64_t wide = state;
  for (; n >= 8; n -= 8, p += 8) wide = _mm_crc32_u64(wide, load_word(p));
  state = static_cast<std::uint32_t>(wide);
  for (; n > 0; --n, ++p) state = _mm_crc32_u8(state, *p);
  return state;
}

// Long blocks while they last, short ones for the rest, then one stream for the last bytes.
std::uint32_t by_instruction(std::span<const std::uint8_t> bytes, std::uint32_t state) {
  state = by_three_streams<8192>(bytes, state);
  state = by_three_streams<256>(bytes, state);
  return by_one_stream(bytes, state);
}

const bool kHasInstruction = __builtin_cpu_supports("sse4.2");
#else
std::uint32_t by_instruction(std::span<const std::uint8_t> bytes, std::uint32_t state) { return by_table(bytes, state); }
constexpr bool kHasInstruction = false;
#endif

}  // namespace

std::uint32_t crc32c(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  const std::uint32_t state = ~crc;
  return ~(kHasInstruction ? by_instruction(bytes, state) : by_table(bytes, state));
}

std::uint32_t crc32c_combine(std::uint32_t first, std::uint32_t second, std::uint64_t second_size) {
  return multiply(first, zeros_factor(second_size)) ^ second;
}

}  // namespace common::hash
