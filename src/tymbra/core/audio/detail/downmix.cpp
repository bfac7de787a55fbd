#include "tymbra/core/audio/detail/downmix.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace tymbra::core::audio::detail {
namespace {

constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;

// A track's mono signal is tens of megabytes written once from start to end: on huge pages its
// first writes fault once per 2 MiB instead of once per 4 KiB, which costs the load more than
// the down-mix does. Advice only, for the whole huge pages inside the buffer: where the kernel
// has none at hand the signal lives on ordinary pages.
void advise_huge_pages(const float* data, std::size_t bytes) {
  const auto first = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t start = (first + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t end = (first + bytes) & ~(kHugePageBytes - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// The means of the frames of two planes, read as a random-access sequence (so that appending it
// whole measures it first): each is written once into the vector's new room, where resizing
// first would fill that room with zeros to overwrite.
class PairMeans {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = float;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = float;
  PairMeans() = default;
  PairMeans(const float* left, const float* right, std::ptrdiff_t at) : left_(left), right_(right), at_(at) {}
  float operator*() const { return (0.0f + left_[at_] + right_[at_]) / 2.0f; }
  PairMeans& operator++() {
    ++at_;
    return *this;
  }
  PairMeans& operator--() {
    --at_;
    return *this;
  }
  PairMeans operator++(int) { return PairMeans(left_, right_, at_++); }
  PairMeans operator--(int) { return PairMeans(left_, right_, at_--); }
  PairMeans& operator+=(std::ptrdiff_t n) {
    at_ += n;
    return *this;
  }
  PairMeans& operator-=(std::ptrdiff_t n) { return *this += -n; }
  PairMeans operator+(std::ptrdiff_t n) const { return PairMeans(left_, right_, at_ + n); }
  friend PairMeans operator+(std::ptrdiff_t n, const PairMeans& it) { return it + n; }
  PairMeans operator-(std::ptrdiff_t n) const { return PairMeans(left_, right_, at_ - n); }
  std::ptrdiff_t operator-(const PairMeans& other) const { return at_ - other.at_; }
  float operator[](std::ptrdiff_t n) const { return *(*this + n); }
  bool operator==(const PairMeans& other) const { return at_ == other.at_; }
  auto operator<=>(const PairMeans& other) const { return at_ <=> other.at_; }

 private:
  const float* left_ = nullptr;
  const float* right_ = nullptr;
  std::ptrdiff_t at_ = 0;
};
static_assert(std::random_access_iterator<PairMeans>);

}  // namespace

void DownmixSink::reserve(std::size_t frames) {
  mono_.reserve(frames);
  advise_huge_pages(mono_.data(), mono_.capacity() * sizeof(float));
}

void DownmixSink::conceal(std::size_t frames) {
  const std::size_t have = mono_.size();
  if (have == 0) {
    mono_.insert(mono_.end(), frames, 0.0f);
  } else {
    const std::size_t span = std::min(have, frames);
    mono_.reserve(have + frames);
    for (std::size_t i = 0; i < frames; ++i) mono_.push_back(mono_[have - span + i % span]);
  }
  const std::vector<float> zeros(frames, 0.0f);
  const std::vector<const float*> planes(channels_, zeros.data());
  meter_.add_planar(planes, frames);
}

void append_downmix(std::span<const float> interleaved, std::uint32_t channels, std::vector<float>& mono) {
  const std::size_t frames = interleaved.size() / channels;
  if (channels == 1) {
    mono.insert(mono.end(), interleaved.begin(), interleaved.begin() + static_cast<std::ptrdiff_t>(frames));
    return;
  }
  const std::size_t start = mono.size();
  mono.resize(start + frames);
  const float count = static_cast<float>(channels);
  const float* frame = interleaved.data();
  for (std::size_t i = 0; i < frames; ++i, frame += channels) {
    float sum = 0.0f;
    for (std::uint32_t c = 0; c < channels; ++c) sum += frame[c];
    mono[start + i] = sum / count;
  }
}

__attribute__((target_clones("avx2", "default"))) void append_planar_downmix(std::span<const float* const> planes,
                                                                             std::size_t frames,
                                                                             std::vector<float>& mono) {
  if (planes.size() == 1) {
    mono.insert(mono.end(), planes[0], planes[0] + frames);
    return;
  }
  if (planes.size() == 2) {
    mono.insert(mono.end(), PairMeans(planes[0], planes[1], 0),
                PairMeans(planes[0], planes[1], static_cast<std::ptrdiff_t>(frames)));
    return;
  }
  const std::size_t start = mono.size();
  mono.resize(start + frames);
  float* out = mono.data() + start;
  // A plane at a time over the zeros just added: the same sums in the same order, in a loop
  // that vectorises.
  for (const float* plane : planes) {
    for (std::size_t i = 0; i < frames; ++i) out[i] += plane[i];
  }
  const auto count = static_cast<float>(planes.size());
  for (std::size_t i = 0; i < frames; ++i) out[i] /= count;
}

}  // namespace tymbra::core::audio::detail
