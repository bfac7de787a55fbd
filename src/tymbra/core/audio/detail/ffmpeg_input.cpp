/*
 * Feeds FFmpeg from a file descriptor through two static callbacks, which get the FileInput back
 * as their opaque pointer; this is why the object must stay at one address while the stream lives.
 */
#include "tymbra/core/audio/detail/ffmpeg_input.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tymbra::core::audio::detail {
namespace {
constexpr int kStreamBufferBytes = 64 * 1024;
}

FileInput::FileInput(int fd) : fd_(fd) {
  struct stat info {};
  if (::fstat(fd_, &info) == 0) size_ = info.st_size;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kStreamBufferBytes));
  if (buffer) stream_ = avio_alloc_context(buffer, kStreamBufferBytes, 0, this, &FileInput::read, nullptr, &FileInput::seek);
  if (!stream_) av_free(buffer);
}

FileInput::~FileInput() {
  if (stream_) {
    // FFmpeg may have replaced the buffer allocated in the constructor, so the stream's current
    // one is freed, and before the context that points to it.
    av_freep(&stream_->buffer);
    avio_context_free(&stream_);
  }
  ::close(fd_);
}

int FileInput::read(void* opaque, std::uint8_t* buffer, int size) {
  auto* self = static_cast<FileInput*>(opaque);
  while (true) {
    const ssize_t got = ::read(self->fd_, buffer, static_cast<std::size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t FileInput::seek(void* opaque, std::int64_t offset, int whence) {
  auto* self = static_cast<FileInput*>(opaque);
  // A size query answers from the stored size and must leave the file position alone.
  if (whence & AVSEEK_SIZE) return self->size_;
  const off_t at = ::lseek(self->fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

}  // namespace tymbra::core::audio::detail
