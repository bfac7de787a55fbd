#include "tymbra/core/fft/rfft.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <fftw3.h>

namespace tymbra::core::fft {
namespace {

using error::TymbraError;

struct AlignedFree {
  void operator()(void* p) const { fftwf_free(p); }
};
template <class T>
using Aligned = std::unique_ptr<T[], AlignedFree>;

struct PlanPair {
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
};

// One per thread: every plan this thread has made, keyed by length, plus aligned working
// buffers that grow to the largest length used and never shrink.
class FftCache {
 public:
  ~FftCache() {
    for (auto& [n, plans] : plans_) {
      if (plans.forward) fftwf_destroy_plan(plans.forward);
      if (plans.inverse) fftwf_destroy_plan(plans.inverse);
    }
  }

  float* real(std::size_t n) { reserve(n); return real_.get(); }
  fftwf_complex* spectrum(std::size_t n) { reserve(n); return spectrum_.get(); }

  // The plan for length n (forward or inverse), made on first use; nullptr if FFTW cannot plan it.
  // `flags` are the planner's for this length, the same for every call with it.
  fftwf_plan plan(std::size_t n, bool forward, unsigned flags) {
    auto& cached = forward ? last_forward_ : last_inverse_;
    if (cached && cached->first == n) return cached->second;
    reserve(n);
    PlanPair& plans = plans_[n];
    fftwf_plan& slot = forward ? plans.forward : plans.inverse;
    if (!slot) {
      const int length = static_cast<int>(n);
      slot = forward ? fftwf_plan_dft_r2c_1d(length, real_.get(), spectrum_.get(), flags)
                     : fftwf_plan_dft_c2r_1d(length, spectrum_.get(), real_.get(), flags);
    }
    if (slot) cached = std::make_pair(n, slot);
    return slot;
  }

 private:
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    real_.reset(fftwf_alloc_real(n));
    spectrum_.reset(fftwf_alloc_complex(n / 2 + 1));
    capacity_ = n;
  }

  std::unordered_map<std::size_t, PlanPair> plans_;
  std::optional<std::pair<std::size_t, fftwf_plan>> last_forward_;
  std::optional<std::pair<std::size_t, fftwf_plan>> last_inverse_;
  Aligned<float> real_;
  Aligned<fftwf_complex> spectrum_;
  std::size_t capacity_ = 0;
};

// For the 2048-point forward transform every frame of the analysis takes, FFTW's estimate
// computes the twiddle factors of its 32-point pass as it goes; the plan FFTW's own timing picks
// on processors with AVX reads them from a table, and runs about a tenth faster. Planning by
// timing could pick another plan on another run, and with it other roundings; and the estimate
// itself differs between processors with and without AVX. This wisdom, recorded once from that
// timing, makes every run on every processor plan that transform the same way: FFTW takes wisdom
// only from a planner that knows the same codelets, so there is one record for a planner with
// AVX codelets and one, naming the SSE2 codelets of the same passes (which compute the same
// values to the bit), for a planner without. An FFTW of another version takes neither.
constexpr std::size_t kFrameTransformLength = 2048;
constexpr char kFrameTransformWisdomAvx[] =
    "(fftw-3.3.10 fftwf_wisdom #x9e7d4dee #xdb14fed1 #x34bf76a4 #xeb6e8fdf\n"
    "  (fftwf_codelet_hc2cfdftv_2_sse2 0 #x11bdd #x11bdd #x0 #xc447d79d #x3bb36c12 #x2e7c8386 #xc241521c)\n"
    "  (fftwf_codelet_r2cfII_2 2 #x11bdd #x11bdd #x0 #xf4706e13 #x6e8bbca0 #x9c704b36 #x8e8181fc)\n"
    "  (fftwf_codelet_n2fv_32_avx 0 #x11bdd #x11bdd #x0 #x407181dc #x8a77cb1e #xa88df8c5 #xa32373b5)\n"
    "  (fftwf_codelet_r2cf_2 2 #x11bdd #x11bdd #x0 #xc4589152 #x2c904887 #x3df0c9d3 #x054d1070)\n"
    "  (fftwf_codelet_t2fv_32_avx 0 #x11bdd #x11bdd #x0 #xc6ca45ce #xf08c5f4a #x61a53ade #xe5e374c8)\n"
    ")\n";
constexpr char kFrameTransformWisdomSse2[] =
    "(fftw-3.3.10 fftwf_wisdom #x08ac4c16 #x457005cc #xea102cf7 #xd7ff9038\n"
    "  (fftwf_codelet_hc2cfdftv_2_sse2 0 #x11bdd #x11bdd #x0 #xc447d79d #x3bb36c12 #x2e7c8386 #xc241521c)\n"
    "  (fftwf_codelet_r2cfII_2 2 #x11bdd #x11bdd #x0 #xf4706e13 #x6e8bbca0 #x9c704b36 #x8e8181fc)\n"
    "  (fftwf_codelet_n2fv_32_sse2 0 #x11bdd #x11bdd #x0 #x407181dc #x8a77cb1e #xa88df8c5 #xa32373b5)\n"
    "  (fftwf_codelet_r2cf_2 2 #x11bdd #x11bdd #x0 #xc4589152 #x2c904887 #x3df0c9d3 #x054d1070)\n"
    "  (fftwf_codelet_t2fv_32_sse2 0 #x11bdd #x11bdd #x0 #xc6ca45ce #xf08c5f4a #x61a53ade #xe5e374c8)\n"
    ")\n";

// Whether the frame transform's wisdom applies to this process's planner (set once, before any plan).
bool g_frame_wisdom_applies = false;

FftCache& thread_cache() {
  static std::once_flag once;
  std::call_once(once, [] {
    fftwf_make_planner_thread_safe();
    g_frame_wisdom_applies = fftwf_import_wisdom_from_string(kFrameTransformWisdomAvx) != 0 ||
                             fftwf_import_wisdom_from_string(kFrameTransformWisdomSse2) != 0;
  });
  thread_local FftCache cache;
  return cache;
}

// The estimate picks vector codelets by the processor's instructions, and with them other
// roundings: every transform without wisdom is planned from the scalar codelets, which compute
// alike everywhere.
unsigned planner_flags(std::size_t n, bool forward) {
  const bool recorded = g_frame_wisdom_applies && forward && n == kFrameTransformLength;
  return recorded ? FFTW_ESTIMATE : FFTW_ESTIMATE | FFTW_NO_SIMD;
}

std::atomic<bool> g_fail_for_testing = false;

TymbraError no_plan(std::size_t n, const char* direction) {
  return error::Fft{"cannot plan a " + std::string(direction) + " real transform of length " + std::to_string(n)};
}

}  // namespace

std::expected<void, TymbraError> rfft(std::span<float> input, std::span<Complex> output) {
  const std::size_t n = input.size();
  if (output.size() != n / 2 + 1) {
    return std::unexpected(error::ShapeMismatch{std::to_string(n / 2 + 1), std::to_string(output.size())});
  }
  if (n == 0) {
    output[0] = 0.0f;
    return {};
  }
  FftCache& cache = thread_cache();
  const fftwf_plan plan = g_fail_for_testing.load(std::memory_order_relaxed) ? nullptr : cache.plan(n, true, planner_flags(n, true));
  if (!plan) return std::unexpected(no_plan(n, "forward"));
  auto* direct_out = reinterpret_cast<fftwf_complex*>(output.data());
  if (fftwf_alignment_of(input.data()) == 0 && fftwf_alignment_of(reinterpret_cast<float*>(direct_out)) == 0) {
    fftwf_execute_dft_r2c(plan, input.data(), direct_out);  // same alignment as the planned buffers
    return {};
  }
  float* in = cache.real(n);
  fftwf_complex* out = cache.spectrum(n);
  std::memcpy(in, input.data(), n * sizeof(float));
  fftwf_execute_dft_r2c(plan, in, out);
  std::memcpy(static_cast<void*>(output.data()), out, output.size() * sizeof(Complex));
  return {};
}

std::expected<void, TymbraError> irfft(std::span<const Complex> spectrum, std::span<float> output) {
  const std::size_t n = output.size();
  if (spectrum.size() != n / 2 + 1) {
    return std::unexpected(error::ShapeMismatch{std::to_string(n / 2 + 1), std::to_string(spectrum.size())});
  }
  if (n == 0) return {};
  FftCache& cache = thread_cache();
  const fftwf_plan plan = g_fail_for_testing.load(std::memory_order_relaxed) ? nullptr : cache.plan(n, false, planner_flags(n, false));
  if (!plan) return std::unexpected(no_plan(n, "inverse"));
  fftwf_complex* in = cache.spectrum(n);
  float* out = cache.real(n);
  std::memcpy(in, spectrum.data(), spectrum.size() * sizeof(Complex));  // c2r overwrites its input
  fftwf_execute_dft_c2r(plan, in, out);
  std::memcpy(output.data(), out, n * sizeof(float));
  return {};
}

void fail_transforms_for_testing(bool fail) { g_fail_for_testing.store(fail); }

}  // namespace tymbra::core::fft
