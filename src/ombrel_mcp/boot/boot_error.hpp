#pragma once
// The one error of the graph server's boot: a chain of messages, outermost context first.
#include <string>
#include <system_error>
#include <vector>

namespace ombrel_mcp::boot {

// A boot failure as a chain of messages: each level says where the fault is, the first being
// the outermost context. Plain value type.
class BootError {
 public:
  // A chain of the one message `text`.
  static BootError msg(std::string text);
  // This chain inside the new outermost context `text`.
  BootError context(std::string text) const;
  // This chain with the platform's message for `code` as its innermost level.
  BootError caused_by(std::error_code code) const;

  // The messages, outermost first.
  const std::vector<std::string>& levels() const { return levels_; }
  // The messages joined with ": ".
  std::string render() const;

 private:
  std::vector<std::string> levels_;
};

}  // namespace ombrel_mcp::boot
