#pragma once
#include <filesystem>
#include <string>

namespace vireo::server::workspace {

// The stand-in for a commit id of the local tree `root`: "local-" and 16 hexadecimal digits of a
// zero-keyed SipHash-1-3 over the path, modification second and size of each regular file the
// ignore-aware walk keeps, in walk order. Reads metadata only, never contents.
std::string fingerprint(const std::filesystem::path& root);

}  // namespace vireo::server::workspace
