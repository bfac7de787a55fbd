#pragma once
#include <complex>
#include <cstddef>
#include <new>
#include <vector>
#include <expected>
#include <span>

#include "tymbra/error/tymbra_error.hpp"

namespace tymbra::core::fft {

using Complex = std::complex<float>;

// Allocates on 64-byte boundaries; buffers of this kind are transformed in place of the plan's
// own, skipping two copies per call.
template <class T>
struct AlignedAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlignment{64};
  AlignedAllocator() = default;
  template <class U>
  AlignedAllocator(const AlignedAllocator<U>&) {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, kAlignment); }
  template <class U>
  bool operator==(const AlignedAllocator<U>&) const { return true; }
};
template <class T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

// Unnormalised forward real transform: output[k] = sum_j input[j] * e^(-2*pi*i*j*k/n) for
// k = 0..n/2, n = input.size(). `input` is working space and holds unspecified values
// afterwards. Fails with ShapeMismatch when output.size() != n/2 + 1, with Fft when no plan
// can be made. Plans are cached per thread, so any number of threads may transform at once.
[[nodiscard]] std::expected<void, error::TymbraError> rfft(std::span<float> input, std::span<Complex> output);

// Matching inverse: n = output.size() real values from n/2 + 1 bins, equal to n times the true
// inverse (no 1/n scaling). Imaginary parts of bin 0 and bin n/2 should be 0. Fails like rfft.
[[nodiscard]] std::expected<void, error::TymbraError> irfft(std::span<const Complex> spectrum, std::span<float> output);

// For tests: while `fail` is set, every transform of the process fails as one FFTW cannot plan.
void fail_transforms_for_testing(bool fail);

}  // namespace tymbra::core::fft
