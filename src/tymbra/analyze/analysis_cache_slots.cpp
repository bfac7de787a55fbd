/*
 * Keeps analysis tables in two slots per thread, so that repeated analyses at the same rates do
 * not rebuild them.
 */
#include "tymbra/analyze/analysis_cache_slots.hpp"

namespace tymbra::analyze {
namespace {

// The two slots of one thread; never shared, so never locked.
struct CacheSlots {
  std::shared_ptr<const AnalysisCache> first;
  std::shared_ptr<const AnalysisCache> second;
  std::size_t builds = 0;
};

CacheSlots& slots() {
  thread_local CacheSlots THREAD_SLOTS;
  return THREAD_SLOTS;
}

bool matches(const std::shared_ptr<const AnalysisCache>& cache, std::uint32_t sample_rate) {
  return cache && cache->sample_rate == sample_rate && cache->n_fft == 2048 && cache->n_mels == 128;
}

}  // namespace

// With requests for 44100, 48000 and then 22050, the first slot keeps 44100 and the second ends
// with 22050, so 48000 would be built again. A replaced table lives on while a caller still holds
// its pointer.
std::shared_ptr<const AnalysisCache> thread_analysis_tables(std::uint32_t sample_rate) {
  CacheSlots& s = slots();
  if (matches(s.first, sample_rate)) return s.first;
  if (matches(s.second, sample_rate)) return s.second;
  auto built = std::make_shared<const AnalysisCache>(build_analysis_cache(sample_rate));
  ++s.builds;
  (s.first ? s.second : s.first) = built;
  return built;
}

std::size_t thread_analysis_table_builds() { return slots().builds; }

}  // namespace tymbra::analyze
