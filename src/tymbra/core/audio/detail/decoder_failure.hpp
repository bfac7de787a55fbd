#pragma once
#include <optional>
#include <string>

#include "tymbra/error/tymbra_error.hpp"

namespace tymbra::core::audio::detail {

// A failure of the general decoder, sorted into the kinds the loader reacts to.
struct DecoderFailure {
  enum class Kind { kIo, kUnsupported, kMalformed, kSeek, kLimit, kReset, kOther };
  Kind kind;
  std::string detail;  // the decoder's or the system's own words

  // The decoder's description, e.g. "malformed stream: ..." or "decoder needs to be reset".
  std::string description() const;
};

// Sorts an FFmpeg error code into a decoder failure.
DecoderFailure failure_from_averror(int code);
// The unsupported-feature failure of a probe that recognises no container.
DecoderFailure no_format_reader();
// A failure while probing or opening the container: the demuxer's invalid-data and
// invalid-argument answers mean that no container reader recognised the file
// (no_format_reader); other codes sort as failure_from_averror does.
DecoderFailure probe_failure(int code);
// The unsupported-feature failure of a codec the registry cannot decode.
DecoderFailure unsupported_codec();

// Where in the general decoder a failure happened, for the messages that name it.
struct DecoderContext {
  std::string path;       // displayed path
  std::string container;  // the file's extension, or "?"
  std::optional<std::string> codec;
};

// "{path} (container='{}', codec='{}', stage={}): {description}" as the variant the failure's
// kind calls for: input/output gives AudioFile, unsupported UnsupportedFormat, the rest Decode.
error::TymbraError map_decoder_err(const DecoderContext& context, const char* stage,
                                   const DecoderFailure& failure);
// A Decode error in the decoder-context frame with stage "decode" and a text of the loader's own.
error::TymbraError decode_stage_error(const DecoderContext& context, const std::string& text);

}  // namespace tymbra::core::audio::detail
