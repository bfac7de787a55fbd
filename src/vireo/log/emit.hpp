#pragma once
// The log-event API every vireo module emits through. Events go to the process's installed sink;
// with none installed they are dropped.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vireo::log {

enum class Level : std::uint8_t { kTrace, kDebug, kInfo, kWarn, kError };

// One name/text pair attached to an event.
struct Field {
  std::string name;
  std::string text;
};

// One event as a sink receives it.
struct Event {
  Level level = Level::kInfo;
  std::string target;  // the emitting module's path, e.g. "vireo::server::watch"
  std::string message;
  std::vector<Field> fields;
};

// Receives every event; called from any thread, possibly from several at once.
using Sink = std::function<void(const Event&)>;

// Installs the process's sink. The first install wins: later calls change nothing and return false.
bool install_sink(Sink sink);

// Sends one event to the installed sink (and to a test capture); dropped when there is neither.
void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields = {});

inline void trace(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::kTrace, target, message, std::move(fields));
}
inline void debug(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::kDebug, target, message, std::move(fields));
}
inline void info(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::kInfo, target, message, std::move(fields));
}
inline void warn(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::kWarn, target, message, std::move(fields));
}
inline void error(std::string_view target, std::string_view message, std::vector<Field> fields = {}) {
  emit(Level::kError, target, message, std::move(fields));
}

}  // namespace vireo::log
