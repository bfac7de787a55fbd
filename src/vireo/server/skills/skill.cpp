/*
 * Splits a skill text at its `---` lines, reads the part between them as frontmatter and keeps the
 * rest as the body. split_skill only finds the boundaries, read_frontmatter judges the YAML, and
 * parse_skill joins the two and checks the required fields. Failures come back as a SkillError,
 * whose message method turns the stored kind into display text.
 */
#include "vireo/server/skills/skill.hpp"

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "common/text/debug_text.hpp"
#include "common/text/display_path.hpp"
#include "vireo/server/skills/frontmatter.hpp"

namespace vireo::server::skills {

using common::text::display_path;

// Each kind has its own lambda and there is no fallback, so a kind added to the variant without
// one here fails to compile.
std::string SkillError::message() const {
  return std::visit(
      common::Overloaded{
          [](const Io& e) { return fmt::format("skill I/O error at {}: {}", display_path(e.path), e.error); },
          [](const MissingFrontmatter& e) {
            return fmt::format("skill at {} is missing the `---` YAML frontmatter delimiter at the start of the file",
                               display_path(e.path));
          },
          [](const InvalidYaml& e) {
            return fmt::format("skill frontmatter at {} is not valid YAML: {}", display_path(e.path), e.message);
          },
          [](const MissingField& e) {
            return fmt::format("skill at {} is missing required frontmatter field `{}`", display_path(e.path), e.field);
          },
          [](const TooLarge& e) {
            return fmt::format("skill at {} is {} bytes; exceeds the {} byte hard limit", display_path(e.path), e.size,
                               e.limit);
          },
          [](const PathNotFound& e) {
            return fmt::format("skill path {} (resolved to {}) does not exist or is not a directory",
                               common::text::debug_quoted(e.configured), display_path(e.resolved));
          },
          [](const BundledMalformed& e) { return fmt::format("bundled skill `{}` is malformed: {}", e.key, e.message); },
          [](const ManifestLoad& e) {
            return fmt::format("manifest load failed at {}: {}", display_path(e.path), e.message);
          }},
      kind_);
}

namespace {

// split_skill uses 3 as the length of this and spells out the opening line, so a change here has
// to be made there too.
constexpr std::string_view kDelimiter = "---";

// The length of the line ending at `at` that ends a delimiter line: 0 at the end of the text,
// 1 for "\n", 2 for "\r\n"; none when something else follows.
std::optional<std::size_t> delimiter_line_end(std::string_view text, std::size_t at) {
  if (at == text.size()) return 0;
  if (text[at] == '\n') return 1;
  if (text.substr(at).starts_with("\r\n")) return 2;
  return std::nullopt;
}

// Both views point into the text given to split_skill and are valid only as long as it is.
struct Split {
  std::string_view frontmatter;
  std::string_view body;
};

// The frontmatter and body of `text`; none when the delimiters are missing.
std::optional<Split> split_skill(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  std::size_t start;
  if (text.starts_with("---\n")) {
    start = 4;
  } else if (text.size() > 4 && text.starts_with("---\r\n")) {
    start = 5;
  } else {
    return std::nullopt;
  }
  const std::string_view rest = text.substr(start);
  // Stepping by 3 cannot skip a closing line: the positions passed over follow a dash, not a
  // newline.
  for (std::size_t q = rest.find(kDelimiter); q != std::string_view::npos; q = rest.find(kDelimiter, q + 3)) {
    if (q != 0 && rest[q - 1] != '\n') continue;
    // With `name: a\n---\nBody`, q is 8 and the ending is 1, so the frontmatter is the first 8
    // bytes and the body starts at 12. A line `----` does not close, since a dash follows.
    if (const auto ending = delimiter_line_end(rest, q + 3)) {
      return Split{rest.substr(0, q), rest.substr(q + 3 + *ending)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<Skill, SkillError> parse_skill(std::string_view text, const std::filesystem::path& path) {
  const auto split = split_skill(text);
  if (!split) return std::unexpected(SkillError{MissingFrontmatter{path}});
  auto frontmatter = read_frontmatter(split->frontmatter);
  // InvalidYaml carries the faults of read_frontmatter in general, so a wrong type or a repeated
  // key is reported under it as well.
  if (!frontmatter) return std::unexpected(SkillError{InvalidYaml{path, frontmatter.error().description()}});
  // The reader leaves an absent name as the empty string, so absent and empty give the same fault.
  if (frontmatter->name.empty()) return std::unexpected(SkillError{MissingField{path, "name"}});
  if (frontmatter->description.empty()) return std::unexpected(SkillError{MissingField{path, "description"}});
  Skill skill;
  skill.frontmatter = *std::move(frontmatter);
  // Copied, because the view would dangle once the caller's text is gone.
  skill.body = std::string(split->body);
  return skill;
}

}  // namespace vireo::server::skills
