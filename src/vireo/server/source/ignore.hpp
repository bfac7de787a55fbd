#pragma once
// The rules of one ignore file (".gitignore", ".ignore", an excludes file), with git's meaning.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vireo::server::source::ignore {

// One ignore file's compiled rules; paths are taken relative to the file's directory, with "/"
// between components.
class Rules {
 public:
  // The rules of `text`: "#" comments and blank lines skipped, "!" negating, a trailing "/" for
  // directories only, a leading or inner "/" anchoring, "**" in every position, "\" escaping,
  // unescaped trailing spaces dropped. A pattern that cannot be compiled is skipped, as git does.
  static Rules parse(std::string_view text);

  // What the last rule matching `relative` says: true ignored, false kept by a negation,
  // nothing when no rule matches.
  std::optional<bool> decide(std::string_view relative, bool is_dir) const;

  bool empty() const { return rules_.empty(); }

 private:
  struct Rule {
    std::shared_ptr<const re2::RE2> pattern;
    bool negated = false;
    bool dir_only = false;
  };
  std::vector<Rule> rules_;
};

// The RE2 expression matching whole relative paths for the pattern `body` (already stripped of
// "!" and a trailing "/"): without a "/" it matches a name at any depth, with one a path from
// the file's directory. Fails, with the reason, for a pattern git would not compile either.
std::expected<std::string, std::string> pattern_to_regex(std::string_view body);

}  // namespace vireo::server::source::ignore
