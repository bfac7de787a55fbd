#include "tymbra/core/audio/detail/decoder_log.hpp"

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace tymbra::core::audio::detail {
namespace {

thread_local DecoderLogWatch* t_watch = nullptr;  // the watch open on this thread, if any

// The MP3 decoder reports a Huffman overrun it conceals at the info level, the rest at the
// error level; decoders log nothing at these levels while decoding sound data.
void count_reports(void* source, int level, const char*, va_list) {
  if (level > AV_LOG_INFO || t_watch == nullptr) return;
  t_watch->note(source);
}

}  // namespace

void install_decoder_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(count_reports); });
}

DecoderLogWatch::DecoderLogWatch(const void* decoder) : decoder_(decoder) { t_watch = this; }

DecoderLogWatch::~DecoderLogWatch() { t_watch = nullptr; }

}  // namespace tymbra::core::audio::detail
