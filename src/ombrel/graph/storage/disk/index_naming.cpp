/*
 * Derives the file names of property index bundles and finds the bundles again by scanning a
 * directory. A version-2 stem is a prefix plus a digest of the identity, which cannot be turned
 * back into names, so the scans read type and property from each metadata file. The typed scan
 * then recomputes the digest and compares it with the file name. Legacy stems are built from the
 * sanitised names and serve for opening and removal, while the scans look for version-2 prefixes
 * only.
 */
#include "ombrel/graph/storage/disk/index_naming.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "ombrel/datatypes/codec/utf8.hpp"
#include "ombrel/graph/storage/detail/le_bytes.hpp"

namespace ombrel::graph::storage::disk {

namespace {

namespace fs = std::filesystem;

// The explicit length 25 keeps the trailing NUL in the tag; a view made from the bare literal
// would stop before it. These bytes are hashed into every stem, so changing them would leave
// existing bundles unfindable.
constexpr std::string_view kDomainTag{"ombrel-property-index-v2\0", 25};

using detail::bytes_of;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The entry names of `dir`, or the errno of the listing.
std::expected<std::vector<std::string>, int> list_names(const fs::path& dir) {
  DirHandle handle(::opendir(dir.c_str()));
  if (handle == nullptr) return std::unexpected(errno);
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(errno);
      break;
    }
    const std::string_view name = entry->d_name;
    // Copied into a string because the entry's storage may be reused by the next readdir.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

bool bundle_meta_name(std::string_view name, std::string_view prefix) {
  return datatypes::codec::is_valid_utf8(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()) &&
         name.size() >= prefix.size() && name.starts_with(prefix) && name.ends_with(kMetaSuffix);
}

template <class T>
void sort_unique(std::vector<T>& items) {
  // Directory order is unspecified, so sorting makes the result repeatable; it also brings equal
  // items together, as unique drops only adjacent ones.
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

}  // namespace

// Hashes the tag, the kind byte, then type and property, each preceded by its length as a
// little-endian u64. The lengths keep the boundary unambiguous: ("ab", "c") and ("a", "bc") join
// to the same text but give different input. Field order and widths are part of the on-disk
// naming.
std::string digest_stem(std::string_view prefix, IndexIdentity identity) {
  const bool global = identity.kind == IndexIdentity::Kind::Global;
  // A global identity hashes an empty type, whatever its node_type holds; the kind byte still
  // separates it from a typed one.
  const std::string_view type = global ? std::string_view{} : identity.node_type;
  std::vector<std::uint8_t> input;
  detail::append_bytes(input, bytes_of(kDomainTag));
  input.push_back(static_cast<std::uint8_t>(identity.kind));
  detail::append_le<std::uint64_t>(input, type.size());
  detail::append_bytes(input, bytes_of(type));
  detail::append_le<std::uint64_t>(input, identity.property.size());
  detail::append_bytes(input, bytes_of(identity.property));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string stem(prefix);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x3F becomes "3f".
    stem += kHex[digest[i] >> 4];
    stem += kHex[digest[i] & 0xF];
  }
  return stem;
}

BundlePaths paths_for_stem(const fs::path& dir, std::string_view stem) {
  const std::string base(stem);
  return {dir / (base + "_meta.bin"), dir / (base + "_keys.bin"), dir / (base + "_offsets.bin"),
          dir / (base + "_ids.bin")};
}

// Walks bytes but replaces whole characters: in "né b" the two bytes of "é" give one '_' and the
// space another, so the result is "n__b". Legacy files are found by this exact spelling, so the
// rule must stay as it is.
std::string legacy_sanitise(std::string_view name) {
  std::string out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    const bool ascii = static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
      out += kept ? c : '_';
      ++i;
      continue;
    }
    out += '_';
    i += datatypes::codec::utf8_step({bytes, name.size()}, i).length;
  }
  return out;
}

BundlePaths legacy_file_paths(const fs::path& dir, std::string_view node_type, std::string_view property) {
  return paths_for_stem(dir,
                        std::string(kLegacyTypedPrefix) + legacy_sanitise(node_type) + "_" + legacy_sanitise(property));
}

BundlePaths typed_paths(const fs::path& dir, std::string_view node_type, std::string_view property) {
  return paths_for_stem(dir, digest_stem(kTypedPrefix, IndexIdentity::typed(node_type, property)));
}

BundlePaths global_paths(const fs::path& dir, std::string_view property) {
  return paths_for_stem(dir, digest_stem(kGlobalPrefix, IndexIdentity::global(property)));
}

BundlePaths legacy_global_paths(const fs::path& dir, std::string_view property) {
  return paths_for_stem(dir, std::string(kLegacyGlobalPrefix) + legacy_sanitise(property));
}

std::expected<std::optional<PropertyIndex>, IoError> open_property_index(const fs::path& dir,
                                                                         std::string_view node_type,
                                                                         std::string_view property) {
  auto current = PropertyIndex::open_at(typed_paths(dir, node_type, property), IndexIdentity::typed(node_type, property));
  // An error is returned as it stands, so the legacy bundle is tried only when the version-2 one
  // is absent, not when opening it failed.
  if (!current || current->has_value()) return current;
  // Legacy bundles are opened without an identity to compare against.
  return PropertyIndex::open_at(legacy_file_paths(dir, node_type, property), std::nullopt);
}

// Only builds the names, without checking that the files exist; a pair may have one bundle, both
// or neither.
std::array<fs::path, 8> removal_paths(const fs::path& dir, std::string_view node_type, std::string_view property) {
  BundlePaths current = typed_paths(dir, node_type, property);
  BundlePaths legacy = legacy_file_paths(dir, node_type, property);
  return {std::move(current.meta), std::move(current.keys), std::move(current.offsets), std::move(current.ids),
          std::move(legacy.meta),  std::move(legacy.keys),  std::move(legacy.offsets),  std::move(legacy.ids)};
}

std::expected<std::vector<TypedName>, IoError> scan_data_dir(const fs::path& dir) {
  auto names = list_names(dir);
  if (!names) {
    // A missing directory just means no indexes yet; other listing errors are passed on.
    if (names.error() == ENOENT) return std::vector<TypedName>{};
    return std::unexpected(io::os_error(names.error()));
  }
  std::vector<TypedName> pairs;
  for (const std::string& name : *names) {
    if (!bundle_meta_name(name, kTypedPrefix)) continue;
    const fs::path path = dir / name;
    struct stat info {};
    // lstat does not follow links, so a symbolic link is refused below even when it points to a
    // regular file.
    if (::lstat(path.c_str(), &info) != 0) return std::unexpected(io::os_error(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(invalid_property_index("v2 metadata path is not a regular file"));
    auto meta = read_v2_meta(path);
    if (!meta) return std::unexpected(std::move(meta.error()));
    if (meta->kind == static_cast<std::uint8_t>(IndexIdentity::Kind::Global)) {
      return std::unexpected(invalid_property_index("typed filename contains global metadata"));
    }
    // Ties content to name: a metadata file copied or renamed to another stem is caught here. This
    // has to come before the names are moved out of the metadata below.
    if (digest_stem(kTypedPrefix, IndexIdentity::typed(meta->node_type, meta->property)) + std::string(kMetaSuffix) !=
        name) {
      return std::unexpected(invalid_property_index("v2 metadata digest does not match its filename"));
    }
    pairs.emplace_back(std::move(meta->node_type), std::move(meta->property));
  }
  sort_unique(pairs);
  return pairs;
}

// All or nothing, with no error reported: a listing, lstat or metadata failure, or metadata of
// another kind, discards what was gathered, so callers cannot tell failure from having no global
// bundles.
std::vector<std::string> scan_global_bundles(const fs::path& dir) {
  auto names = list_names(dir);
  if (!names) return {};
  std::vector<std::string> properties;
  for (const std::string& name : *names) {
    if (!bundle_meta_name(name, kGlobalPrefix)) continue;
    const fs::path path = dir / name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {};
    // Unlike the typed scan, which fails here, an entry that is not a regular file is passed over.
    if (!S_ISREG(info.st_mode)) continue;
    auto meta = read_v2_meta(path);
    if (!meta || meta->kind != static_cast<std::uint8_t>(IndexIdentity::Kind::Global)) return {};
    properties.push_back(std::move(meta->property));
  }
  sort_unique(properties);
  return properties;
}

}  // namespace ombrel::graph::storage::disk
