#pragma once
// Listing a directory under the source roots as an indented tree.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vireo::server::source {

// What to list: the meanings of the list_source tool's arguments of the same names.
struct ListOpts {
  std::string path = ".";
  std::uint64_t depth = 1;
  std::optional<std::string> glob;
  bool dirs_only = false;
};

// A listing's text, and whether it goes through the server's result post-processing (the
// resolves-outside refusal does not).
struct Listing {
  std::string text;
  bool finish = true;
};

// The listing of `options.path` under `roots` (the first root is the base); `roots` is not empty.
Listing list_source(const std::vector<std::string>& roots, const ListOpts& options);

// The whole-name regular expression of a file-name glob: "*" any run, "?" one character, the
// characters $()+.\^| literal, every other character (brackets and braces too) copied as is.
std::string glob_to_regex(std::string_view glob);

}  // namespace vireo::server::source
