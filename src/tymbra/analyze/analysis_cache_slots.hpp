#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "tymbra/analyze/analysis_cache.hpp"

namespace tymbra::analyze {

// The tables for `sample_rate`, from one of the calling thread's two cache slots, built and
// stored when neither holds them: the first slot keeps the first rate the thread analyses for
// its lifetime, the second holds the latest other rate (replacing what it held). The tables
// are immutable; the caller keeps them alive as long as it needs them.
std::shared_ptr<const AnalysisCache> thread_analysis_tables(std::uint32_t sample_rate);

// How many times the calling thread has built tables (for tests and diagnostics).
std::size_t thread_analysis_table_builds();

}  // namespace tymbra::analyze
