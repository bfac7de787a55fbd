#pragma once
#include <string>
#include <utility>
#include <vector>

namespace vireo::server::watch {

// Why the watcher did not start: a chain of messages, outermost first.
class WatchError {
 public:
  explicit WatchError(std::vector<std::string> chain) : chain_(std::move(chain)) {}
  const std::vector<std::string>& chain() const { return chain_; }
  // The chain joined with ": ".
  std::string display() const;

 private:
  std::vector<std::string> chain_;
};

}  // namespace vireo::server::watch
