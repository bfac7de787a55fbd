#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vireo::server::manifest {

struct UnclosedClass {};
struct UnclosedAlternates {};
struct NestedAlternates {};
struct DanglingEscape {};

// Why a glob pattern does not compile.
class GlobError {
 public:
  using Kind = std::variant<UnclosedClass, UnclosedAlternates, NestedAlternates, DanglingEscape>;
  explicit GlobError(Kind kind) : kind_(kind) {}
  const Kind& kind() const { return kind_; }
  // The fault's text, e.g. "unclosed character class".
  std::string message() const;

 private:
  Kind kind_;
};

// A compiled shell-style pattern matched against a whole name, case-sensitively, one code
// point at a time: `*` any run, `?` any one character, `[a-z]` a class (negated by a leading
// `!` or `^`), `{a,b}` alternatives (not nested), `\` takes the next character literally.
// Matching runs the pattern as a set of states, so its time is linear in the name's length.
// Immutable after compile; safe to share between threads.
class Glob {
 public:
  [[nodiscard]] static std::expected<Glob, GlobError> compile(std::string_view pattern);
  // Whether the whole of `name` matches.
  bool matches(std::string_view name) const;

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  enum class StepKind : std::uint8_t { kChar, kAny, kStar, kClass, kSplit, kJump, kMatch };
  struct Step {
    explicit Step(StepKind k, char32_t ch = 0) : kind(k), c(ch) {}
    StepKind kind;
    char32_t c = 0;              // kChar
    bool negated = false;        // kClass
    std::vector<Range> ranges;   // kClass
    std::vector<std::size_t> targets;  // kSplit: each branch's start; kJump: the step after the group
  };
  class Compiler;

  bool consumes(const Step& step, char32_t c) const;
  void add_closure(std::size_t step, std::vector<std::size_t>& states, std::vector<char>& seen) const;

  std::vector<Step> steps_;
};

}  // namespace vireo::server::manifest
