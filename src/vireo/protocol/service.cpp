/*
 * Starts a message loop under shared ownership and blocks until its first milestone is known: an
 * answered "initialize" hands the loop to a RunningService, whose calls forward to it, while an
 * earlier end becomes an outcome or an error.
 */
#include "vireo/protocol/service.hpp"

#include "vireo/protocol/detail/service_loop.hpp"

namespace vireo::protocol {

RunningService::RunningService(std::shared_ptr<detail::ServiceLoop> loop) : loop_(std::move(loop)) {}

void RunningService::cancel() const { loop_->cancel(); }

std::expected<void, std::string> RunningService::wait() const { return loop_->wait(); }

std::expected<ServeOutcome, std::string> serve(std::unique_ptr<Transport> transport, std::shared_ptr<Handler> handler,
                                               ServeSettings settings) {
  auto loop = std::make_shared<detail::ServiceLoop>(std::move(transport), std::move(handler), settings);
  if (auto started = loop->start(); !started) return std::unexpected(std::move(started.error()));
  if (loop->wait_for_initialize_or_end()) return ServeOutcome{RunningService{std::move(loop)}};
  // The false above does not tell a loop that failed from one whose input simply ended; wait()
  // does.
  if (auto ended = loop->wait(); !ended) return std::unexpected(std::move(ended.error()));
  return ServeOutcome{EndedBeforeInitialize{}};
}

}  // namespace vireo::protocol
