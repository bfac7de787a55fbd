#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vireo::server::manifest {
struct Manifest;
}

namespace vireo::server::runtime {

// Applies one environment file and returns its path: the manifest's `env_file` (joined to the
// manifest's directory) when `manifest` (may be null) sets one, else the nearest ".env" walking
// up from `start` to "/", passing over one owned by another user (root aside) or writable by
// anyone. Nothing when the walk finds no file. Fails with "env_file does not exist: {}" or
// "env_file could not be read: {}: {}" for the manifest's file. Changes the process
// environment, so the boot calls it before any thread starts.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, std::string> load_env_for_mode(
    const manifest::Manifest* manifest, std::filesystem::path start);

}  // namespace vireo::server::runtime
