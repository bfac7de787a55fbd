#pragma once
// FFmpeg plumbing of the general decoder: owning handles and the file-backed input stream.
// Included only by the decoder's own sources.
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tymbra::core::audio::detail {

struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketCloser {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameCloser {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FormatHandle = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecHandle = std::unique_ptr<AVCodecContext, CodecCloser>;
using PacketHandle = std::unique_ptr<AVPacket, PacketCloser>;
using FrameHandle = std::unique_ptr<AVFrame, FrameCloser>;

// An open file wrapped in FFmpeg's media stream (64 KiB buffer). Owns the descriptor and the
// stream; the format context that reads it must be closed first.
class FileInput {
 public:
  // Takes ownership of the open descriptor `fd`.
  explicit FileInput(int fd);
  ~FileInput();
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  AVIOContext* stream() const { return stream_; }
  long long size() const { return size_; }

 private:
  static int read(void* opaque, std::uint8_t* buffer, int size);
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence);

  int fd_;
  long long size_ = 0;
  AVIOContext* stream_ = nullptr;
};

}  // namespace tymbra::core::audio::detail
