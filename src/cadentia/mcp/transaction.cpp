/*
 * Writes a set of files as one unit. Each asset's bytes first go to a hidden pending file in its
 * target's folder, so a failure while staging touches no target. Then, asset by asset, an existing
 * target is renamed to a hidden backup and the pending file takes its name. If a commit fails,
 * commit_one puts that target back and rollback_assets undoes the earlier ones; once all are
 * placed, the backups are removed.
 */
#include "cadentia/mcp/transaction.hpp"

#include <unistd.h>

#include <chrono>
#include <span>

#include "cadentia/mcp/detail/install_support.hpp"
#include "common/fs/pending_file.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::mcp {
namespace {

namespace fs = std::filesystem;
using mcp::detail::config_error;
using mcp::detail::exists_following_links;
using mcp::detail::path_text;
using common::fs::PendingFile;
using error::CadentiaError;

constexpr mode_t kOwnerOnly = 0600;

// asset points into the caller's vector, which has to outlive the staged list. backup is only a
// name until commit_one renames a file to it.
struct StagedAsset {
  const Asset* asset;
  PendingFile pending;
  fs::path backup;
};

// The process id and the wall clock in nanoseconds, so two runs never share hidden names.
std::string transaction_tag() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return std::to_string(::getpid()) + "." + std::to_string(nanos < 0 ? 0 : nanos);
}

// ".{file name}{kind}{tag}", hidden beside the target so that its rename stays in one folder.
std::string hidden_name(const fs::path& target, std::string_view kind, const std::string& tag) {
  std::string name(".");
  name += target.filename().string();
  name += kind;
  name += tag;
  return name;
}

// A bare file name lives in the current folder.
fs::path folder_of(const fs::path& target) {
  return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

std::expected<void, CadentiaError> check_target(const fs::path& target) {
  if (target.relative_path().empty()) {
    return config_error("MCP asset " + path_text(target) + " has no parent");
  }
  const fs::path name = target.filename();
  // "/d/" has an empty file name and "/d/.." names a folder, so neither can be the target of a
  // file.
  if (name.empty() || name == "." || name == ".." || !common::text::is_valid_utf8(name.native())) {
    return config_error("bad MCP asset path " + path_text(target));
  }
  return {};
}

std::expected<PendingFile, std::error_code> stage_bytes(const Asset& asset, const std::string& tag) {
  const std::string stem = hidden_name(asset.target, ".tmp.", tag);
  // Attempt 0 uses the stem itself and later ones append their number: for "lib.yaml" and tag
  // "42.7" the names are ".lib.yaml.tmp.42.7", then ".lib.yaml.tmp.42.7.1".
  auto pending = PendingFile::create(folder_of(asset.target), [&stem](unsigned attempt) {
    return attempt == 0 ? stem : stem + "." + std::to_string(attempt);
  });
  if (!pending) return std::unexpected(pending.error());
  const auto* data = reinterpret_cast<const std::uint8_t*>(asset.bytes.data());
  if (auto written = pending->write_all(std::span(data, asset.bytes.size())); !written) {
    return std::unexpected(written.error());
  }
  // The mode is set while the file still has its hidden name, so it is already owner-only when it
  // appears under its final one.
  if (asset.private_new) {
    if (auto mode = pending->set_permissions(kOwnerOnly); !mode) return std::unexpected(mode.error());
  }
  return pending;
}

std::expected<std::vector<StagedAsset>, CadentiaError> stage_all(const std::vector<Asset>& assets,
                                                                 const std::string& tag) {
  std::vector<StagedAsset> staged;
  for (const Asset& asset : assets) {
    if (auto checked = check_target(asset.target); !checked) return std::unexpected(checked.error());
    auto pending = stage_bytes(asset, tag);
    // Returning drops the staged files of the earlier assets with `staged`.
    if (!pending) return config_error("stage MCP asset " + path_text(asset.target) + ": " + pending.error().message());
    const fs::path backup = folder_of(asset.target) / hidden_name(asset.target, ".backup.", tag);
    staged.push_back({&asset, std::move(*pending), backup});
  }
  return staged;
}

std::expected<void, std::error_code> put_in_place(StagedAsset& staged) {
  constexpr auto kDurability = common::fs::Durability::kBestEffort;
  return staged.asset->private_new ? staged.pending.commit_new(staged.asset->target, kDurability)
                                   : staged.pending.commit(staged.asset->target, kDurability);
}

// Moves one staged asset into place; on failure its own backup is renamed back.
std::expected<CommittedAsset, CadentiaError> commit_one(StagedAsset& staged, std::size_t index,
                                                        const TransactionHooks& hooks) {
  const fs::path& target = staged.asset->target;
  CommittedAsset committed{target, std::nullopt};
  std::error_code error;
  // A private_new asset is not moved aside. An empty backup tells the rollback that there is no
  // earlier file to bring back.
  if (!staged.asset->private_new && exists_following_links(target)) {
    fs::rename(target, staged.backup, error);
    if (error) return config_error("stage existing " + path_text(target) + ": " + error.message());
    committed.backup = staged.backup;
  }
  // The hook runs between the backup and the placement, so an error from it takes the same restore
  // path as a failed commit.
  if (hooks.failpoint) error = hooks.failpoint(index);
  if (!error) {
    if (auto placed = put_in_place(staged); !placed) error = placed.error();
  }
  if (!error) return committed;
  std::error_code ignored;
  // Restores this asset alone; write_transaction rolls back the ones committed before it.
  if (committed.backup) fs::rename(*committed.backup, target, ignored);
  return config_error("commit MCP asset " + path_text(target) + ": " + error.message() + "; prior assets restored");
}

// Called after the last asset is in place, since until then a backup may still be needed. Assets
// that replaced nothing have none and are skipped.
std::expected<void, CadentiaError> remove_backups(const std::vector<CommittedAsset>& committed) {
  for (const CommittedAsset& asset : committed) {
    if (!asset.backup) continue;
    std::error_code error;
    fs::remove(*asset.backup, error);
    if (error) return config_error("remove staged " + path_text(*asset.backup) + ": " + error.message());
  }
  return {};
}

}  // namespace

std::expected<void, CadentiaError> write_transaction(const std::vector<Asset>& assets,
                                                     const TransactionHooks& hooks) {
  if (assets.empty()) return {};
  // One tag serves the whole batch, so all its pending and backup names carry it.
  auto staged = stage_all(assets, hooks.tag.value_or(transaction_tag()));
  if (!staged) return std::unexpected(staged.error());
  std::vector<CommittedAsset> committed;
  for (std::size_t i = 0; i < staged->size(); ++i) {
    auto done = commit_one((*staged)[i], i, hooks);
    if (!done) {
      rollback_assets(committed);
      return std::unexpected(done.error());  // the later staged files go with `staged`
    }
    // Only assets already in place enter this list, because rollback_assets removes every target
    // it is given.
    committed.push_back(std::move(*done));
  }
  return remove_backups(committed);
}

void rollback_assets(const std::vector<CommittedAsset>& committed) {
  // Undoes the commits from last to first: when the third of three assets fails, the second is
  // undone, then the first.
  for (auto it = committed.rbegin(); it != committed.rend(); ++it) {
    std::error_code ignored;
    // An asset without a backup was new, so removing it restores the earlier state. Errors are
    // ignored so that one failure does not keep the remaining assets from being restored.
    fs::remove(it->target, ignored);
    if (it->backup) fs::rename(*it->backup, it->target, ignored);
  }
}

}  // namespace cadentia::mcp
