#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Where LOAD CSV may read: the access policy of a connection and the resolution of a clause's
// source text into the local file it names. Nothing here reads a file's content.
namespace ombrel::graph::languages::cypher::executor::load_csv {

// LOAD CSV reads nothing.
struct Disabled {};
// Any local file the process can read.
struct Unrestricted {};
// Only files whose canonical path lies inside the canonical form of `directory`.
struct ImportDir {
  std::filesystem::path directory;
};
using LoadCsvAccess = std::variant<Disabled, Unrestricted, ImportDir>;

// The refusal of LOAD CSV under Disabled; it names the setting that grants the reading.
inline constexpr std::string_view kLoadCsvDisabledMessage =
    "LOAD CSV is not enabled for this connection. Reading local files is a capability the caller must be granted: "
    "set `ExecuteOptions::csv_import` to `load_csv::Unrestricted{}` (any local file the process can read) or "
    "`load_csv::ImportDir{directory}` (only files inside that directory); the default, `load_csv::Disabled{}`, "
    "refuses every source. Or load the file client-side and pass the rows in as a parameter.";

// The rest of `text` after `scheme` when `text` begins with it, ignoring ASCII case; otherwise
// nothing.
std::optional<std::string> strip_scheme(std::string_view text, std::string_view scheme);

// The canonical absolute path (links, "." and ".." resolved) of the existing file `path`, or
// "LOAD CSV cannot open {path}: {system error}".
[[nodiscard]] std::expected<std::filesystem::path, std::string> canonicalize_readable(
    const std::filesystem::path& path);

// The canonical path of the local file that the source text of a LOAD CSV clause names under
// `access`, or the refusal: HTTP(S) and other URL schemes, host-qualified file URLs, an empty
// path, a disabled policy, an unreadable file or import directory, a file outside the import
// directory. A file:/// URL names the path after its scheme, not percent-decoded.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_csv_source(std::string_view source,
                                                                                   const LoadCsvAccess& access);

// The canonical form of the import directory, or "the configured LOAD CSV import directory {}
// is not readable: {}".
[[nodiscard]] std::expected<std::filesystem::path, std::string> canonical_import_dir(const ImportDir& access);

// Fails with the restriction message unless the canonical `file` lies inside the canonical
// `directory`, compared component by component (imports2 is not inside imports).
[[nodiscard]] std::expected<void, std::string> check_inside(const std::filesystem::path& directory,
                                                            const std::filesystem::path& file);

}  // namespace ombrel::graph::languages::cypher::executor::load_csv
