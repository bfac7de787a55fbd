// The per-track pipeline: framing, the per-frame stage, beats and onsets, then the descriptors.
#include <fmt/format.h>

#include "tymbra/analyze/analysis_cache_slots.hpp"
#include "tymbra/analyze/analysis_config.hpp"
#include "tymbra/analyze/analyze_signal.hpp"
#include "tymbra/analyze/descriptor_assembly.hpp"
#include "tymbra/analyze/detail/frame_spectrum.hpp"
#include "tymbra/analyze/frame_analysis.hpp"
#include "tymbra/analyze/frame_series.hpp"
#include "tymbra/analyze/suppress_internal_embedding.hpp"
#include "tymbra/beat/beat_track.hpp"
#include "tymbra/dsp/decibels.hpp"
#include "tymbra/genre/genre_model.hpp"
#include "tymbra/onset/onset_detect.hpp"
#include "tymbra/onset/onset_strength.hpp"
#include "tymbra/similarity/embedding.hpp"
#include "tymbra/vocal_model/vocalness_model.hpp"

namespace tymbra::analyze {
namespace {

// A model that is not configured passes. The genre model is tested first, so when both versions
// differ only its mismatch is reported.
std::expected<void, error::TymbraError> check_model_versions(const AnalysisConfig& config) {
  constexpr auto kVersion = similarity::kEmbeddingVersion;
  if (config.genre_model && config.genre_model->embedding_version != kVersion) {
    return std::unexpected(genre::err(fmt::format(
        "genre model embedding_version {} does not match this build's embedding version {}; re-export the model "
        "against the current embedding",
        config.genre_model->embedding_version, kVersion)));
  }
  if (config.vocalness_model && config.vocalness_model->network().embedding_version != kVersion) {
    return std::unexpected(genre::err(fmt::format(
        "vocalness model embedding_version {} does not match this build's embedding version {}; re-export the "
        "model against the current embedding",
        config.vocalness_model->network().embedding_version, kVersion)));
  }
  return {};
}

}  // namespace

std::expected<TrackAnalysis, error::TymbraError> analyze_signal_inner(
    std::span<const float> signal, std::uint32_t sample_rate, bool extended, const AnalysisConfig& config,
    float zero_crossing_rate, const loudness_ext::ChannelLoudness* file_loudness) {
  const bool aggression = needs_aggression(config.features);
  // Comes before the tables and the frame stage, so that a mismatched model fails without any
  // signal work.
  if (auto ok = check_model_versions(config); !ok) return std::unexpected(ok.error());
  // Kept in a local to the end of the function, because the tables are read here for the context
  // and again by the descriptor assembly.
  const auto tables = thread_analysis_tables(sample_rate);
  const FrameContext context = make_frame_context(*tables, {}, extended, aggression);
  FrameSeries frames = run_frame_stage(context, signal);
  // Must be tested before any series is read: after a failed transform their contents do not
  // describe the signal.
  if (!frames.transformed) return std::unexpected(detail::transform_failure(context.n_fft));
  // Only the decibels are needed from here on: the power matrix becomes them in place.
  types::Matrix mel_db = dsp::decibels_of_power(std::move(frames.mel_power));
  // The move above leaves this member in an unspecified state, and `frames` is still passed to the
  // assembly. Assigning an empty matrix gives it a definite value.
  frames.mel_power = types::Matrix();
  // One envelope feeds both the beat tracker and the onset detector, so the indices in both
  // results count the same frames. Neither call needs the signal, which is why both pass nullopt
  // for it.
  const std::vector<float> envelope = onset::envelope_from_mel_db(mel_db);
  // An invalid tempo range is reported from this call, after the frame stage has already run.
  auto beats = beat::beat_track_detailed(std::nullopt, envelope, sample_rate, config.bpm_min, config.bpm_max);
  if (!beats) return std::unexpected(beats.error());
  auto onsets = onset::onset_detect(std::nullopt, envelope, sample_rate);
  if (!onsets) return std::unexpected(onsets.error());
  // The onsets are moved into the inputs and must not be read from `onsets` afterwards; the
  // series, decibels and beats stay available in their locals.
  auto analysis = assemble_descriptors(AssemblyInputs{signal, sample_rate, config, extended, aggression,
                                                      zero_crossing_rate, *tables, frames, mel_db, envelope, *beats,
                                                      std::move(*onsets), file_loudness});
  if (!analysis) return std::unexpected(analysis.error());
  // Has to follow the assembly, since it clears members that the assembly fills and may itself
  // have needed as inputs. With no model and no aggression evidence the step is skipped and the
  // result stays as assembled.
  if (config.genre_model || config.vocalness_model || aggression) {
    suppress_internal_embedding_components(*analysis, config);
  }
  return analysis;
}

}  // namespace tymbra::analyze
