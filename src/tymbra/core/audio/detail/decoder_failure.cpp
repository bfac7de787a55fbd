/*
 * Sorts FFmpeg's integer error codes into DecoderFailure values and turns those into the loader's
 * error variants. A code first gets a kind and a text, through probe_failure or
 * failure_from_averror; map_decoder_err then chooses the error type from the kind and frames the
 * description with path, container, codec and stage. decode_stage_error uses the same frame but
 * skips the sorting.
 */
#include "tymbra/core/audio/detail/decoder_failure.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

extern "C" {
#include <libavutil/error.h>
}

namespace tymbra::core::audio::detail {
namespace {

// FFmpeg codes built from an errno value are its negation; its own codes are four-character tags.
constexpr int kLargestErrno = 4095;

// av_strerror writes a generic text even for a code it has no description for, so its result can
// be ignored.
std::string averror_text(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof(buffer));
  return buffer;
}

std::string context_frame(const DecoderContext& context, const char* stage, const std::string& text) {
  return fmt::format("{} (container='{}', codec='{}', stage={}): {}", context.path, context.container,
                     context.codec.value_or("unknown"), stage, text);
}

}  // namespace

std::string DecoderFailure::description() const {
  switch (kind) {
    case Kind::kIo: return detail;
    case Kind::kUnsupported: return fmt::format("unsupported feature: {}", detail);
    case Kind::kMalformed: return fmt::format("malformed stream: {}", detail);
    case Kind::kSeek: return fmt::format("seek error: {}", detail);
    case Kind::kLimit: return fmt::format("limit reached: {}", detail);
    case Kind::kReset: return "decoder needs to be reset";
    case Kind::kOther: return detail;
  }
  return detail;
}

DecoderFailure failure_from_averror(int code) {
  using Kind = DecoderFailure::Kind;
  switch (code) {
    case AVERROR_INVALIDDATA:
    case AVERROR_BUFFER_TOO_SMALL: return {Kind::kMalformed, averror_text(code)};
    case AVERROR_PATCHWELCOME:
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_STREAM_NOT_FOUND:
    // The errno codes named in this switch would also pass the range test below and come out as
    // kIo, so they must be picked out first.
    case AVERROR(ENOSYS): return {Kind::kUnsupported, averror_text(code)};
    case AVERROR_INPUT_CHANGED: return {Kind::kReset, averror_text(code)};
    case AVERROR(ENOMEM): return {Kind::kLimit, averror_text(code)};
    case AVERROR(ESPIPE): return {Kind::kSeek, averror_text(code)};
    // End of file is an FFmpeg tag far outside the errno range; without this case it would become
    // kOther, hence Decode instead of AudioFile.
    case AVERROR_EOF: return {Kind::kIo, "end of file"};
    default: break;
  }
  // On Linux AVERROR(ENOENT) is -2, so strerror(2) supplies the text. Zero and positive codes fall
  // through to kOther.
  if (code < 0 && -code <= kLargestErrno) return {Kind::kIo, std::strerror(-code)};
  return {Kind::kOther, averror_text(code)};
}

DecoderFailure no_format_reader() {
  return {DecoderFailure::Kind::kUnsupported, "core (probe): no suitable format reader found"};
}

DecoderFailure probe_failure(int code) {
  // EINVAL is tested ahead of the general sorting, which would make it kIo.
  if (code == AVERROR_INVALIDDATA || code == AVERROR(EINVAL)) return no_format_reader();
  return failure_from_averror(code);
}

DecoderFailure unsupported_codec() { return {DecoderFailure::Kind::kUnsupported, "core (codec):unsupported codec"}; }

error::TymbraError map_decoder_err(const DecoderContext& context, const char* stage,
                                   const DecoderFailure& failure) {
  auto text = context_frame(context, stage, failure.description());
  switch (failure.kind) {
    case DecoderFailure::Kind::kIo: return error::AudioFile{std::move(text)};
    case DecoderFailure::Kind::kUnsupported: return error::UnsupportedFormat{std::move(text)};
    default: return error::Decode{std::move(text)};
  }
}

error::TymbraError decode_stage_error(const DecoderContext& context, const std::string& text) {
  return error::Decode{context_frame(context, "decode", text)};
}

}  // namespace tymbra::core::audio::detail
