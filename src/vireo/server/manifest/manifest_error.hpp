#pragma once
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vireo::server::manifest {

// Why a manifest could not be loaded: the manifest's path in display form ("<manifest>" for
// faults of converting YAML to JSON) and the message. A plain value.
class ManifestError {
 public:
  ManifestError(std::string path, std::string message) : path_(std::move(path)), message_(std::move(message)) {}
  // The error at `path`, shown by its display form.
  static ManifestError at(const std::filesystem::path& path, std::string message);

  const std::string& path() const { return path_; }
  const std::string& message() const { return message_; }
  // "{path}: {message}".
  std::string display() const;
  // ManifestError { path: "…", message: "…" }, each text in quoted form.
  std::string debug() const;
  // The debug form with each field on its own indented line ending with a comma.
  std::string debug_multiline() const;

 private:
  std::string path_;
  std::string message_;
};

// A list in the quoted form of the messages: "[" + each text quoted, joined by ", " + "]".
std::string quoted_list(std::span<const std::string_view> items);
std::string quoted_list(std::span<const std::string> items);

}  // namespace vireo::server::manifest
