#include "tymbra/core/audio/detail/container_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tymbra/core/audio/detail/decoder_failure.hpp"
#include "tymbra/core/audio/detail/decoder_log.hpp"
#include "tymbra/core/audio/detail/ffmpeg_input.hpp"
#include "tymbra/core/audio/detail/frame_level.hpp"
#include "tymbra/core/audio/detail/sample_conversion.hpp"
#include "common/text/display_path.hpp"
#include "common/text/utf8.hpp"
#include "tymbra/core/audio/detail/source_path.hpp"

namespace tymbra::core::audio::detail {
namespace {

using error::TymbraError;

constexpr std::int64_t kUndeclaredLengthSeconds = 300;
// A declared length is an untrusted header value: the reservation never exceeds this many
// samples per byte of the file (far beyond what any lossy codec packs into a byte), so a
// forged count cannot exhaust memory. Longer streams still decode; the buffer just grows.
constexpr std::uint64_t kMaxReservedSamplesPerFileByte = 16;

// Declared after `input`, so the format context closes before its stream goes away.
struct OpenedFormat {
  std::unique_ptr<FileInput> input;
  FormatHandle format;
};

std::expected<std::unique_ptr<FileInput>, TymbraError> open_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error::AudioFile{fmt::format("{}: {}", common::text::display_path(path), std::strerror(errno))});
  auto input = std::make_unique<FileInput>(fd);
  if (!input->stream()) return std::unexpected(error::AudioFile{fmt::format("{}: {}", common::text::display_path(path), std::strerror(ENOMEM))});
  return input;
}

// Probes (or, with `forced`, takes that container reader) and reads the container header.
std::expected<FormatHandle, DecoderFailure> open_format(FileInput& input, const std::string& url,
                                                        const AVInputFormat* forced) {
  if (!forced && input.size() == 0) return std::unexpected(no_format_reader());
  AVFormatContext* context = avformat_alloc_context();
  if (!context) return std::unexpected(failure_from_averror(AVERROR(ENOMEM)));
  context->pb = input.stream();
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (!forced) {
    const int probed = av_probe_input_buffer2(input.stream(), &forced, url.c_str(), nullptr, 0, 0);
    if (probed < 0) {
      avformat_free_context(context);
      return std::unexpected(probe_failure(probed));
    }
  }
  if (const int opened = avformat_open_input(&context, url.c_str(), forced, nullptr); opened < 0) {
    return std::unexpected(probe_failure(opened));  // FFmpeg has freed the context
  }
  return FormatHandle(context);
}

std::expected<OpenedFormat, TymbraError> probe(const std::filesystem::path& path, const DecoderContext& context,
                                               const std::optional<std::string>& extension) {
  auto input = open_file(path);
  if (!input) return std::unexpected(std::move(input.error()));
  auto format = open_format(**input, path.string(), nullptr);
  if (format) return OpenedFormat{std::move(*input), std::move(*format)};
  if (extension_is(extension, "mp3")) {
    auto reopened = open_file(path);
    if (!reopened) return std::unexpected(std::move(reopened.error()));
    if (auto direct = open_format(**reopened, path.string(), av_find_input_format("mp3"))) {
      return OpenedFormat{std::move(*reopened), std::move(*direct)};
    }
  }
  return std::unexpected(map_decoder_err(context, "probe", format.error()));
}

std::optional<StandardTagKind> standard_kind(std::string_view key) {
  const auto is = [key](std::string_view name) { return ::strcasecmp(std::string(key).c_str(), name.data()) == 0; };
  if (is("title")) return StandardTagKind::kTrackTitle;
  if (is("artist")) return StandardTagKind::kArtist;
  if (is("album")) return StandardTagKind::kAlbum;
  if (is("genre")) return StandardTagKind::kGenre;
  if (is("date") || is("year")) return StandardTagKind::kDate;
  if (is("release_date")) return StandardTagKind::kReleaseDate;
  if (is("original_date")) return StandardTagKind::kOriginalDate;
  if (is("track")) return StandardTagKind::kTrackNumber;
  return std::nullopt;
}

std::vector<DecoderTag> tag_list(const AVDictionary* metadata) {
  std::vector<DecoderTag> tags;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
    tags.push_back({entry->key, standard_kind(entry->key), entry->value});
  }
  return tags;
}

// Container tags first, then the track's own (where Ogg and similar keep theirs).
TrackTags read_track_tags(const AVFormatContext& format, const AVStream& stream) {
  TrackTags tags;
  merge_tags(tags, tag_list(format.metadata));
  merge_tags(tags, tag_list(stream.metadata));
  return tags;
}

std::string codec_name(AVCodecID id) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
  return descriptor ? descriptor->name : "unknown";
}

// The decoder's checks for damage. An MP3 granule whose Huffman data run past the length its side
// information declares is damaged: the MP3 decoder checks that under AV_EF_COMPLIANT. Not under
// AV_EF_BUFFER, which also takes the stuffing bits that some encoders leave after a granule's
// data, as the standard allows, for damage: such encoders' whole tracks would lose a tenth of
// their frames.
int error_recognition(AVCodecID codec) {
  const int checks = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_EXPLODE;
  return codec == AV_CODEC_ID_MP3 ? checks | AV_EF_COMPLIANT : checks;
}

std::expected<CodecHandle, DecoderFailure> make_decoder(const AVCodecParameters& parameters) {
  const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
  if (!codec) return std::unexpected(unsupported_codec());
  CodecHandle decoder(avcodec_alloc_context3(codec));
  if (!decoder) return std::unexpected(failure_from_averror(AVERROR(ENOMEM)));
  if (const int ret = avcodec_parameters_to_context(decoder.get(), &parameters); ret < 0) {
    return std::unexpected(failure_from_averror(ret));
  }
  decoder->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;  // keep encoder delay: no gapless trimming
  // Damaged data is found by the decoder's own checks and refused where the decoder can refuse
  // it; what it would conceal instead it reports in its log (DecoderLogWatch).
  decoder->err_recognition = error_recognition(parameters.codec_id);
  if (const int ret = avcodec_open2(decoder.get(), codec, nullptr); ret < 0) return std::unexpected(failure_from_averror(ret));
  return decoder;
}

// Mono frames to reserve: the declared length with a margin (interleaved samples, capped by the
// file size) per channel. The margin (a second and 1/64 of the length) covers the few frames a
// declared or estimated length tends to miss, whose overflow would double the buffer at the end.
std::size_t reservation(const AVStream& stream, std::uint32_t rate, std::uint32_t channels, long long file_size) {
  std::int64_t frames = kUndeclaredLengthSeconds * rate;
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
    frames = av_rescale_q(stream.duration, stream.time_base, AVRational{1, static_cast<int>(rate)});
    frames += rate + frames / 64;
  }
  const std::uint64_t wanted = static_cast<std::uint64_t>(std::max<std::int64_t>(frames, 0)) * channels;
  const std::uint64_t bound = static_cast<std::uint64_t>(std::max(file_size, 0LL)) * kMaxReservedSamplesPerFileByte;
  return static_cast<std::size_t>(std::min(wanted, bound) / channels);
}

// The packet loop: decodes every packet of one track, skipping damaged packets and frames. What
// is skipped leaves its own length in its place, concealed (DownmixSink::conceal), so that
// everything after it keeps its time in the file: durations, beats, onsets and sections of a
// damaged copy line up with the file's.
class TrackDecoder {
 public:
  TrackDecoder(const DecoderContext& context, const AVStream& stream, CodecHandle decoder, std::uint32_t channels,
               std::uint32_t sample_rate)
      : context_(context), parameters_(*stream.codecpar), time_base_(stream.time_base),
        decoder_(std::move(decoder)), frame_(av_frame_alloc()), channels_(channels), sample_rate_(sample_rate),
        sink_(channels, sample_rate),
        longest_frame_(static_cast<std::size_t>(std::max(stream.codecpar->frame_size, 0))) {}

  DownmixSink& sink() { return sink_; }

  // Decodes one packet; nullptr flushes the decoder at the end of the stream. A frame whose
  // decoding the decoder reported as damaged is left out, as a refused packet is.
  std::expected<void, TymbraError> feed(const AVPacket* packet) {
    if (packet) note_extent(*packet);
    const DecoderLogWatch watch(decoder_.get());
    const int sent = avcodec_send_packet(decoder_.get(), packet);
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) {
      if (auto handled = on_failure(sent); !handled) return handled;
    }
    return receive_frames(watch);
  }

  // The loop's outcome once every packet has been fed.
  std::expected<void, TymbraError> finish() {
    release_held();
    const bool decoded = !sink_.empty();
    if (stream_end_) fill_gap(position(*stream_end_), std::exchange(left_out_, 0));
    const std::size_t damaged = damaged_ + foreign_;
    if (damaged == 0) return {};
    if (decoded) {
      if (all_finite_) return {};
      return std::unexpected(decode_stage_error(
          context_, fmt::format("non-finite samples after skipping {} damaged packets", damaged)));
    }
    if (first_damage_) return std::unexpected(std::move(*first_damage_));
    return std::unexpected(decode_stage_error(context_, fmt::format("all {} packets failed to decode", damaged)));
  }

  // The frames left out, by their kind of damage (the cut is the caller's to judge).
  DecodeDamage damage() const { return {damaged_, foreign_, std::nullopt}; }
  // Where the last packet of the track ends, in the stream's time base; nothing before a packet
  // with a timestamp came.
  std::optional<std::int64_t> stream_end() const { return stream_end_; }

 private:
  // One frame structure serves every packet: the decoder refills it, and it is emptied after each use.
  std::expected<void, TymbraError> receive_frames(const DecoderLogWatch& watch) {
    if (!frame_) return std::unexpected(map_decoder_err(context_, "decode", failure_from_averror(AVERROR(ENOMEM))));
    while (true) {
      const int got = avcodec_receive_frame(decoder_.get(), frame_.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
      if (got < 0) {
        if (auto handled = on_failure(got); !handled) return handled;
        return {};
      }
      const FrameOutcome outcome = take_frame(*frame_, watch.reports() > 0);
      longest_frame_ = std::max(longest_frame_, static_cast<std::size_t>(std::max(frame_->nb_samples, 0)));
      av_frame_unref(frame_.get());
      if (outcome == FrameOutcome::kUnsupported) {
        return std::unexpected(decode_stage_error(context_, "unsupported sample format"));
      }
      if (outcome != FrameOutcome::kTaken) ++left_out_;
      if (outcome == FrameOutcome::kDamaged) ++damaged_;
      if (outcome == FrameOutcome::kForeign) ++foreign_;
    }
  }

  void note_extent(const AVPacket& packet) {
    if (packet.pts == AV_NOPTS_VALUE) return;
    if (!origin_) origin_ = packet.pts;
    const std::int64_t end = packet.pts + std::max<std::int64_t>(packet.duration, 0);
    stream_end_ = std::max(stream_end_.value_or(end), end);
  }

  enum class FrameOutcome { kTaken, kDamaged, kForeign, kFallout, kUnsupported };

  // Takes a decoded frame when it belongs to the stream and neither its decoding nor the next
  // frame's was `reported` as damaged: each frame is held until the next one comes, because
  // damaged main data reaches the frames before the one whose decoding fails (their data share
  // the bit reservoir), and so is the frame after, whose first half overlaps the damaged one.
  FrameOutcome take_frame(const AVFrame& frame, bool reported) {
    if (!fits_stream(frame)) {
      after_foreign_ = true;
      return FrameOutcome::kForeign;
    }
    if (reported) {
      // Counted with the damaged frame, as the one after it is.
      if (std::exchange(held_.frames, 0) > 0) left_out_ += held_.left_out_before + 1;
      after_foreign_ = true;
      return FrameOutcome::kDamaged;
    }
    if (std::exchange(after_foreign_, false)) return FrameOutcome::kFallout;  // counted with the damaged frame
    release_held();
    return hold(frame);
  }

  // Copies the frame into the held one when its level can belong to the stream. A frame of
  // planar floats is kept as its planes are; any other is converted to interleaved floats.
  FrameOutcome hold(const AVFrame& frame) {
    held_.samples.clear();
    held_.planar = false;
    held_.at = frame_position(frame);
    if (const auto planes = float_planes(frame); !planes.empty()) {
      const auto frames = static_cast<std::size_t>(frame.nb_samples);
      for (const float* plane : planes) held_.samples.insert(held_.samples.end(), plane, plane + frames);
      held_.planar = true;
    } else if (!append_interleaved(frame, held_.samples)) {
      return FrameOutcome::kUnsupported;
    }
    const FrameLevel level = frame_level(held_.samples);
    if (level.too_loud) return FrameOutcome::kForeign;
    all_finite_ = all_finite_ && level.finite;
    held_.frames = held_.samples.size() / channels_;
    held_.left_out_before = std::exchange(left_out_, 0);
    return FrameOutcome::kTaken;
  }

  // Where a timestamp of the stream falls in the output, in frames from the track's first packet.
  std::optional<std::size_t> position(std::int64_t timestamp) const {
    if (!origin_ || timestamp < *origin_) return std::nullopt;
    const AVRational frames{1, static_cast<int>(sample_rate_)};
    return static_cast<std::size_t>(av_rescale_q(timestamp - *origin_, time_base_, frames));
  }
  std::optional<std::size_t> frame_position(const AVFrame& frame) const {
    const std::int64_t timestamp = frame.pts != AV_NOPTS_VALUE ? frame.pts : frame.best_effort_timestamp;
    if (timestamp == AV_NOPTS_VALUE) return std::nullopt;
    return position(timestamp);
  }

  // Concealment in place of `left_out` packets and frames left out, up to where the timestamps
  // put `at`. Timestamps are the file's to forge: the concealment never exceeds what was left
  // out, each as long as the longest frame the stream has had, so a damaged one costs no more
  // memory than the audio it stands for. Without timestamps nothing is put in their place.
  void fill_gap(std::optional<std::size_t> at, std::size_t left_out) {
    if (left_out == 0 || !at || *at <= sink_.size()) return;
    sink_.conceal(std::min(*at - sink_.size(), left_out * longest_frame_));
  }

  // Mixes the held frame into the output, after the concealment of what was left out before it.
  void release_held() {
    if (held_.frames == 0) return;
    fill_gap(held_.at, held_.left_out_before);
    if (held_.planar) {
      planes_.clear();
      for (std::uint32_t c = 0; c < channels_; ++c) planes_.push_back(held_.samples.data() + c * held_.frames);
      sink_.take_planar(planes_, held_.frames);
    } else {
      sink_.take(held_.samples);
    }
    held_.frames = 0;
  }

  // A frame whose header names another channel layout or rate than the stream's comes from a
  // damaged header: what the decoder makes of it is noise, and so is the frame after it, whose
  // first half overlaps the damaged one. Both are skipped.
  bool fits_stream(const AVFrame& frame) const {
    return static_cast<std::uint32_t>(frame.ch_layout.nb_channels) == channels_ &&
           static_cast<std::uint32_t>(frame.sample_rate) == sample_rate_;
  }

  // Malformed data and reset requests damage one packet; every other failure ends decoding.
  std::expected<void, TymbraError> on_failure(int code) {
    const DecoderFailure failure = failure_from_averror(code);
    if (failure.kind == DecoderFailure::Kind::kMalformed) {
      ++left_out_;
      if (damaged_++ == 0) first_damage_ = map_decoder_err(context_, "decode", failure);
      return {};
    }
    if (failure.kind == DecoderFailure::Kind::kReset) {
      ++left_out_;
      ++damaged_;
      auto fresh = make_decoder(parameters_);
      if (!fresh) return std::unexpected(map_decoder_err(context_, "codec-init", fresh.error()));
      decoder_ = std::move(*fresh);
      return {};
    }
    return std::unexpected(map_decoder_err(context_, "decode", failure));
  }

  const DecoderContext& context_;
  const AVCodecParameters& parameters_;
  AVRational time_base_;
  CodecHandle decoder_;
  FrameHandle frame_;
  std::uint32_t channels_;
  std::uint32_t sample_rate_;
  // The last frame taken, not yet mixed: one plane after the other, or interleaved.
  struct HeldFrame {
    std::vector<float> samples;
    std::size_t frames = 0;  // 0: none held
    bool planar = false;
    std::optional<std::size_t> at;  // where its timestamp puts it in the output
    std::size_t left_out_before = 0;  // packets and frames left out between it and the frame before
  } held_;
  std::vector<const float*> planes_;  // the held frame's planes, as the sink takes them
  DownmixSink sink_;
  bool all_finite_ = true;
  std::size_t damaged_ = 0;  // packets the decoder refused, frames it reported damaged
  std::size_t foreign_ = 0;  // decoded frames that cannot belong to the stream
  bool after_foreign_ = false;
  std::size_t longest_frame_;  // in frames; what a refused packet stands for
  std::size_t left_out_ = 0;   // packets and frames left out since the frame held last
  std::optional<std::int64_t> origin_;  // the first packet's timestamp
  std::optional<std::int64_t> stream_end_;
  std::optional<TymbraError> first_damage_;
};

std::expected<void, TymbraError> read_packets(AVFormatContext& format, int track, TrackDecoder& decoder,
                                              const DecoderContext& context) {
  PacketHandle packet(av_packet_alloc());
  if (!packet) return std::unexpected(map_decoder_err(context, "demux", failure_from_averror(AVERROR(ENOMEM))));
  while (true) {
    const int read = av_read_frame(&format, packet.get());
    if (read == AVERROR_EOF) break;
    if (read < 0) return std::unexpected(map_decoder_err(context, "demux", failure_from_averror(read)));
    if (packet->stream_index == track) {
      if (auto fed = decoder.feed(packet.get()); !fed) return fed;
    }
    av_packet_unref(packet.get());
  }
  if (auto flushed = decoder.feed(nullptr); !flushed) return flushed;
  return decoder.finish();
}

// A stream that ends more than a frame before the length its header declares, by its packets'
// timestamps (which run on over skipped frames) and by the audio decoded, was cut short. A
// length estimated from the bit rate describes the bytes that are there, so says nothing of a cut.
std::optional<CutShort> cut_short(const AVFormatContext& format, const AVStream& stream,
                                  std::optional<std::int64_t> end, std::size_t decoded_frames, std::uint32_t rate) {
  if (!end || stream.duration == AV_NOPTS_VALUE || stream.duration <= 0) return std::nullopt;
  if (format.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return std::nullopt;
  const std::int64_t start = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
  const double declared = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
  const double decoded = static_cast<double>(decoded_frames) / rate;
  const double reached = std::max(static_cast<double>(*end - start) * av_q2d(stream.time_base), decoded);
  const int frame_size = stream.codecpar->frame_size > 0 ? stream.codecpar->frame_size : 1;
  if (declared - reached <= static_cast<double>(frame_size) / rate) return std::nullopt;
  return CutShort{decoded, declared};
}

bool lacks_stream_parameters(const AVFormatContext& format) {
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVCodecParameters& parameters = *format.streams[i]->codecpar;
    if (parameters.codec_type == AVMEDIA_TYPE_AUDIO &&
        (parameters.sample_rate <= 0 || parameters.ch_layout.nb_channels <= 0)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> container_label(const std::optional<std::string>& extension) {
  if (!extension || !common::text::is_valid_utf8(*extension)) return std::nullopt;
  return extension;
}

}  // namespace

namespace {

// An opened file with its default audio track found and its rate and channels checked.
struct OpenedTrack {
  OpenedFormat opened;
  int track = -1;
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  AVStream& stream() const { return *opened.format->streams[track]; }
};

std::expected<OpenedTrack, TymbraError> open_track(const std::filesystem::path& path, DecoderContext& context) {
  install_decoder_log();
  auto opened = probe(path, context, path_extension(path));
  if (!opened) return std::unexpected(std::move(opened.error()));
  AVFormatContext& format = *opened->format;
  if (lacks_stream_parameters(format)) {
    avformat_find_stream_info(&format, nullptr);  // raw streams declare rate and channels only once parsed
  }
  const int track = av_find_best_stream(&format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (track < 0) return std::unexpected(error::Decode{fmt::format("{}: no audio track found", context.path)});
  const AVCodecParameters& parameters = *format.streams[track]->codecpar;
  context.codec = codec_name(parameters.codec_id);
  if (parameters.sample_rate <= 0) {
    return std::unexpected(error::Decode{
        fmt::format("{} (codec='{}'): missing sample rate in stream header", context.path, *context.codec)});
  }
  return OpenedTrack{std::move(*opened), track, static_cast<std::uint32_t>(parameters.sample_rate),
                     static_cast<std::uint32_t>(std::max(parameters.ch_layout.nb_channels, 1))};
}

DecoderContext decoder_context(const std::filesystem::path& path) {
  return DecoderContext{common::text::display_path(path), container_label(path_extension(path)).value_or("?"),
                        std::nullopt};
}

}  // namespace

std::expected<DownmixedTrack, TymbraError> load_container(const std::filesystem::path& path, bool read_tags) {
  DecoderContext context = decoder_context(path);
  auto track = open_track(path, context);
  if (!track) return std::unexpected(std::move(track.error()));
  AVStream& stream = track->stream();
  const AVCodecParameters& parameters = *stream.codecpar;
  std::optional<TrackTags> tags;
  if (read_tags) tags = read_track_tags(*track->opened.format, stream);
  auto decoder = make_decoder(parameters);
  if (!decoder) return std::unexpected(map_decoder_err(context, "codec-init", decoder.error()));
  TrackDecoder track_decoder(context, stream, std::move(*decoder), track->channels, track->rate);
  track_decoder.sink().reserve(reservation(stream, track->rate, track->channels, track->opened.input->size()));
  if (auto decoded = read_packets(*track->opened.format, track->track, track_decoder, context); !decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  DownmixedTrack decoded = track_decoder.sink().finish(std::move(tags));
  decoded.damage = track_decoder.damage();
  decoded.damage.cut = cut_short(*track->opened.format, stream, track_decoder.stream_end(), decoded.mono.size(), track->rate);
  return decoded;
}

std::expected<AudioShape, TymbraError> probe_container(const std::filesystem::path& path) {
  DecoderContext context = decoder_context(path);
  auto track = open_track(path, context);
  if (!track) return std::unexpected(std::move(track.error()));
  const AVStream& stream = track->stream();
  double seconds = 0.0;
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
    seconds = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
  } else if (track->opened.format->duration > 0) {
    seconds = static_cast<double>(track->opened.format->duration) / AV_TIME_BASE;
  }
  return AudioShape{track->rate, track->channels, seconds};
}

}  // namespace tymbra::core::audio::detail
