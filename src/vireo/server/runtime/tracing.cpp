/*
 * Carries vireo::log events to standard error through spdlog. Installation registers a callback
 * that owns both the logger and the filter; each event is filtered first, then flattened to text,
 * and finally stamped and written by the sink. Because filtering comes first, a dropped event
 * costs no formatting.
 */
#include "vireo/server/runtime/tracing.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "common/text/debug_text.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/server/runtime/log_filter.hpp"

namespace vireo::server::runtime {
namespace {

spdlog::level::level_enum to_spdlog(log::Level level) {
  switch (level) {
    case log::Level::kTrace: return spdlog::level::trace;
    case log::Level::kDebug: return spdlog::level::debug;
    case log::Level::kInfo: return spdlog::level::info;
    case log::Level::kWarn: return spdlog::level::warn;
    case log::Level::kError: return spdlog::level::err;
  }
  // Reached only by a value outside the enumerators; keeping it out of the switch lets the
  // compiler warn when a new level is not handled.
  return spdlog::level::info;
}

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::err: return "ERROR";
    default: return "INFO";
  }
}

// "2026-01-31T07:05:09.123456Z".
std::string utc_stamp(std::chrono::system_clock::time_point when) {
  // Seconds and fraction come from the same count: 1500000 microseconds give second 1 and the
  // fraction ".500000".
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm parts{};
  // gmtime_r fills the caller's struct, whereas gmtime would share one static buffer between
  // threads.
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, micros % 1000000);
}

// Outside text (a client's URI, a file name) must not be able to start a forged line.
std::string one_line(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A single control byte gets the whole text escaped. Bytes from 0x80 up do not trigger this,
    // so accented letters stay readable; the unsigned cast matters, since as signed chars they
    // would compare below 0x20.
    if (byte < 0x20 || byte == 0x7f) return common::text::debug_escape(text);
  }
  return std::string(text);
}

std::string payload(const log::Event& event) {
  std::string text = fmt::format("{}: {}", event.target, one_line(event.message));
  for (const auto& field : event.fields) text += fmt::format(" {}={}", field.name, one_line(field.text));
  return text;
}

// Writes each record whole with one write(2), so lines from several threads never mix.
class StderrLineSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  // base_sink calls this with its mutex held. The line is laid out here, so a pattern set on the
  // logger has no effect.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string line = fmt::format("{} {} {}\n", utc_stamp(msg.time), level_name(msg.level),
                                         std::string_view(msg.payload.data(), msg.payload.size()));
    // A line that cannot be written is lost; the logger never retries.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
  }
  // Nothing is buffered, so there is nothing to flush.
  void flush_() override {}
};

void install_logger() {
  auto logger = std::make_shared<spdlog::logger>("vireo", std::make_shared<StderrLineSink>());
  // spdlog must let everything through, or its default level would drop debug and trace events
  // that the filter accepts.
  logger->set_level(spdlog::level::trace);
  auto filter = std::make_shared<const LogFilter>(LogFilter::from_variable(std::getenv(kLogFilterVariable)));
  log::install_sink([logger = std::move(logger), filter = std::move(filter)](const log::Event& event) {
    if (!filter->enabled(event.level, event.target)) return;
    // The payload is passed as an argument, not as the format string, so braces in a message are
    // not interpreted.
    logger->log(to_spdlog(event.level), "{}", payload(event));
  });
}

}  // namespace

void init_tracing() {
  static std::once_flag installed;
  // Callers that arrive during the first installation wait until it is done.
  std::call_once(installed, install_logger);
}

}  // namespace vireo::server::runtime
