#pragma once
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::mcp {

// A file the installer must write: the target and the bytes it must hold. A private asset is
// created owner-only (0600) and never over an entry that exists when it is put in place.
struct Asset {
  std::filesystem::path target;
  std::string_view bytes;
  bool private_new = false;
};

// A target already put in place, with the backup holding its former content when it had one.
struct CommittedAsset {
  std::filesystem::path target;
  std::optional<std::filesystem::path> backup;
};

// Ways for a test to steer a transaction: a fixed tag for the hidden names in place of the
// process id and clock, and a failpoint called before asset `index` is renamed onto its
// target, whose error fails that rename.
struct TransactionHooks {
  std::optional<std::string> tag;
  std::function<std::error_code(std::size_t index)> failpoint;
};

// Writes every asset or none: each is staged in a hidden file beside its target, existing
// targets are moved aside as hidden backups, then each staged file is renamed into place.
// When a rename fails, the targets already replaced get their former content back.
[[nodiscard]] std::expected<void, error::CadentiaError> write_transaction(const std::vector<Asset>& assets,
                                                                          const TransactionHooks& hooks = {});

// Undoes `committed`, last first: removes each target and renames its backup back, if any.
void rollback_assets(const std::vector<CommittedAsset>& committed);

}  // namespace cadentia::mcp
