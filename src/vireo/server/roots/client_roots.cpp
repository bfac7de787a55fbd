/*
 * Binds the workspace to a directory that the client advertises, as a fallback when the operator
 * has chosen none. Two event handlers decide whether the client may be asked;
 * adopt_first_valid_root then requests the list, resolves each URI and swaps to the first
 * directory that is accepted. The workspace's root origin links these steps: the handlers test it
 * before asking, and adopt tests it again under the lock and updates it. Failures are logged, not
 * returned to the caller.
 */
#include "vireo/server/roots/client_roots.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <vector>

#include "common/text/debug_text.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/protocol/peer.hpp"
#include "vireo/server/roots/file_uri.hpp"
#include "vireo/server/workspace/activation_hook.hpp"
#include "vireo/server/workspace/workspace.hpp"

namespace vireo::server::roots {
namespace {

using common::json::Value;
using common::text::debug_quoted;
using workspace::RootOrigin;
using workspace::Workspace;

constexpr std::string_view kLogTarget = "vireo::server::roots";
// Names this path to the workspace code, both in the re-entrancy refusal and in swap_root.
constexpr std::string_view kCaller = "adopt_client_root";

// Null covers three cases alike: no client record, a record without capabilities, and capabilities
// without "roots".
const Value* roots_capability(const protocol::Peer& peer) {
  const auto record = peer.client_record();
  if (!record || record->capabilities() == nullptr) return nullptr;
  return record->capabilities()->find("roots");
}

// The "uri" of each root in a "roots/list" result, or nothing when the result has another shape.
std::optional<std::vector<std::string>> root_uris(const Value& result) {
  const Value* roots = result.find("roots");
  const auto* list = roots ? roots->as_array() : nullptr;
  if (list == nullptr) return std::nullopt;
  // An empty list gives an empty vector, not nothing, so requested_roots can log it as a case of
  // its own.
  std::vector<std::string> uris;
  for (const Value& root : *list) {
    const Value* uri = root.find("uri");
    const std::string* text = uri ? uri->as_string() : nullptr;
    // One entry without a string "uri" voids the whole answer, including the entries already read.
    if (text == nullptr) return std::nullopt;
    uris.push_back(*text);
  }
  return uris;
}

// The client's root URIs, or nothing after logging why there are none.
std::optional<std::vector<std::string>> requested_roots(protocol::Peer& peer, std::string_view reason,
                                                        std::chrono::milliseconds timeout) {
  auto answer = peer.request("roots/list", std::nullopt, timeout);
  if (!answer && std::holds_alternative<protocol::PeerTimedOut>(answer.error().kind())) {
    // The cast to seconds drops the fraction, so a timeout of 1500 ms is logged as 1s.
    log::warn(kLogTarget,
              fmt::format("roots/list ({}) timed out after {}s; continuing without a client-advertised root", reason,
                          std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> uris;
  // `uris` stays unset both when the request failed and when the answer has the wrong shape;
  // `answer` then tells which of the two to log.
  if (answer) uris = root_uris(*answer);
  if (!uris) {
    const std::string why = answer ? std::string("unexpected answer to roots/list") : answer.error().message();
    log::warn(kLogTarget,
              fmt::format("roots/list ({}) failed: {}; continuing without a client-advertised root", reason, why));
    return std::nullopt;
  }
  if (uris->empty()) {
    log::warn(kLogTarget, fmt::format("client advertised roots but returned none ({})", reason));
    return std::nullopt;
  }
  return uris;
}

// The canonical directory `uri` names, or nothing after logging why it is skipped.
std::optional<std::filesystem::path> usable_directory(const std::string& uri) {
  auto path = file_uri_to_path(uri);
  if (!path) {
    log::warn(kLogTarget, fmt::format("skipping client root {}: {}", debug_quoted(uri), path.error()));
    return std::nullopt;
  }
  std::error_code error;
  // canonical resolves symbolic links and needs the path to exist. The error_code form reports a
  // missing path as a value instead of throwing, so the caller can go on to the next root.
  auto canonical = std::filesystem::canonical(*path, error);
  if (error) {
    log::warn(kLogTarget, fmt::format("skipping client root {}: cannot resolve {}: {}", debug_quoted(uri), *path,
                                      error.message()));
    return std::nullopt;
  }
  // This form returns false on an error as well, so a path that can no longer be examined is
  // skipped with the same message.
  if (!std::filesystem::is_directory(canonical, error)) {
    log::warn(kLogTarget,
              fmt::format("skipping client root {}: {} is not a directory", debug_quoted(uri), canonical.string()));
    return std::nullopt;
  }
  return canonical;
}

// Binds `dir` unless a hook is running or the operator chose the root; swap_root's summary, or
// why it was refused or failed. Holds the root-swap lock exclusively around the origin test and
// the swap, so no `set_root_dir` slips in between.
std::expected<std::string, std::string> adopt(const Workspace& workspace, const std::filesystem::path& dir) {
  // Tested before the lock is requested, so a call from inside a hook is refused without waiting
  // for it.
  if (workspace::in_activation_hook()) return std::unexpected(workspace::reentrancy_refusal(kCaller));
  std::unique_lock swap(workspace.root_swap_lock());
  // The handlers tested the origin without this lock, and the roots request since then may have
  // taken up to its timeout. An operator's choice made in that time is caught here.
  if (workspace.root_origin() == RootOrigin::kOperator) {
    return std::unexpected(std::string("the active root was chosen by the operator; client roots are fallback-only"));
  }
  auto swapped = workspace.swap_root(kCaller, dir.string(), std::nullopt);
  // Set only after a successful swap and while the lock is still held. A failed swap leaves the
  // origin as it was, so kNone stays open to a later attempt.
  if (swapped) workspace.set_root_origin(RootOrigin::kClient);
  return swapped;
}

// Whether the client record exists and its negotiated version asks roots of it at all.
bool client_may_be_asked(const protocol::Peer& peer) {
  const auto record = peer.client_record();
  return record && record->negotiated_version != "2026-07-28";
}

}  // namespace

// Presence alone counts; the capability's value is not looked at, so an empty object is enough.
bool advertises_roots(const protocol::Peer& peer) { return roots_capability(peer) != nullptr; }

// True only for a literal true: a missing "listChanged", false, or a value that is not a bool all
// count as not advertised.
bool advertises_roots_list_changed(const protocol::Peer& peer) {
  const Value* roots = roots_capability(peer);
  const Value* list_changed = roots ? roots->find("listChanged") : nullptr;
  const bool* flag = list_changed ? list_changed->as_bool() : nullptr;
  return flag != nullptr && *flag;
}

// Waits for the client's answer, then tries its URIs in the order given and stops at the first
// success. An unusable or rejected URI is logged and the next one tried.
void adopt_first_valid_root(const Workspace& workspace, protocol::Peer& peer, std::string_view reason,
                            std::chrono::milliseconds timeout) {
  const auto uris = requested_roots(peer, reason, timeout);
  if (!uris) return;
  for (const auto& uri : *uris) {
    const auto dir = usable_directory(uri);
    if (!dir) continue;
    const auto adopted = adopt(workspace, *dir);
    if (!adopted) {
      log::warn(kLogTarget, fmt::format("rejected client root {}: {}", dir->string(), adopted.error()));
      continue;
    }
    // Without a newline find returns npos and substr keeps the whole summary; "bound\ndetails" is
    // logged as "bound".
    const std::string first_line = adopted->substr(0, adopted->find('\n'));
    log::info(kLogTarget, fmt::format("adopted client root {} ({}): {}", dir->string(), reason, first_line));
    return;
  }
  // Reached only when the client sent at least one URI and none was adopted; requested_roots has
  // already logged the cases without a list.
  log::warn(kLogTarget,
            fmt::format("no client-advertised root could be adopted ({}); the workspace is unchanged", reason));
}

void on_initialized(const std::optional<Workspace>& workspace, protocol::Peer& peer,
                    std::chrono::milliseconds timeout) {
  // Runs only while no root has been chosen by anyone, so an earlier client root stops it just as
  // an operator's does. These local tests come before the request, which can block for the whole
  // timeout.
  if (!workspace || !workspace->adopt_client_roots() || workspace->root_origin() != RootOrigin::kNone) return;
  if (!client_may_be_asked(peer) || !advertises_roots(peer)) return;
  adopt_first_valid_root(*workspace, peer, "initialized", timeout);
}

void on_client_roots_changed(const std::optional<Workspace>& workspace, protocol::Peer& peer,
                             std::chrono::milliseconds timeout) {
  // Unlike on_initialized, this lets kClient pass, so a client can replace the root it supplied
  // earlier; only an operator's choice blocks it.
  if (!workspace || !workspace->adopt_client_roots() || workspace->root_origin() == RootOrigin::kOperator) return;
  if (!client_may_be_asked(peer)) return;
  // "listChanged" sits inside the roots capability, so this test also covers advertises_roots.
  if (!advertises_roots_list_changed(peer)) {
    log::warn(kLogTarget, "ignoring roots/list_changed from a client that did not advertise roots.listChanged");
    return;
  }
  adopt_first_valid_root(*workspace, peer, "roots/list_changed", timeout);
}

}  // namespace vireo::server::roots
