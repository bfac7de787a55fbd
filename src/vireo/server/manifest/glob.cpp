#include "vireo/server/manifest/glob.hpp"

#include <optional>
#include <utility>

#include "common/overloaded.hpp"
#include "common/text/utf8.hpp"

namespace vireo::server::manifest {

std::string GlobError::message() const {
  return std::visit(common::Overloaded{
                        [](UnclosedClass) -> std::string { return "unclosed character class"; },
                        [](UnclosedAlternates) -> std::string { return "unclosed alternate group"; },
                        [](NestedAlternates) -> std::string { return "nested alternate groups"; },
                        [](DanglingEscape) -> std::string { return "dangling escape"; }},
                    kind_);
}

// Turns the pattern's code points into steps, one pass from left to right.
class Glob::Compiler {
 public:
  explicit Compiler(std::string_view pattern) : text_(common::text::to_code_points(pattern)) {}

  std::expected<std::vector<Step>, GlobError> run() {
    while (at_ < text_.size()) {
      if (auto fault = step(text_[at_++])) return std::unexpected(*fault);
    }
    if (split_) return std::unexpected(GlobError{UnclosedAlternates{}});
    steps_.emplace_back(StepKind::kMatch);
    return std::move(steps_);
  }

 private:
  std::optional<GlobError> step(char32_t c) {
    switch (c) {
      case '\\':
        if (at_ == text_.size()) return GlobError{DanglingEscape{}};
        steps_.emplace_back(StepKind::kChar, text_[at_++]);
        return std::nullopt;
      case '*': steps_.emplace_back(StepKind::kStar); return std::nullopt;
      case '?': steps_.emplace_back(StepKind::kAny); return std::nullopt;
      case '[': return character_class();
      case '{': return open_group();
      default: break;
    }
    if (split_ && (c == ',' || c == '}')) {
      end_branch(c == '}');
    } else {
      steps_.emplace_back(StepKind::kChar, c);
    }
    return std::nullopt;
  }

  std::optional<GlobError> character_class() {
    Step step(StepKind::kClass);
    if (at_ < text_.size() && (text_[at_] == '!' || text_[at_] == '^')) {
      step.negated = true;
      ++at_;
    }
    for (bool first = true;; first = false) {
      if (at_ == text_.size()) return GlobError{UnclosedClass{}};
      if (text_[at_] == ']' && !first) break;
      const auto low = class_char();
      if (!low) return GlobError{UnclosedClass{}};
      char32_t high = *low;
      if (at_ + 1 < text_.size() && text_[at_] == '-' && text_[at_ + 1] != ']') {
        ++at_;
        const auto end = class_char();
        if (!end) return GlobError{UnclosedClass{}};
        high = *end;
      }
      step.ranges.push_back({*low, high});
    }
    ++at_;  // the closing ']'
    steps_.push_back(std::move(step));
    return std::nullopt;
  }

  // One member character of a class, `\` taking the next one literally; none at the end.
  std::optional<char32_t> class_char() {
    if (text_[at_] == '\\') ++at_;
    if (at_ == text_.size()) return std::nullopt;
    return text_[at_++];
  }

  std::optional<GlobError> open_group() {
    if (split_) return GlobError{NestedAlternates{}};
    split_ = steps_.size();
    steps_.emplace_back(StepKind::kSplit);
    steps_.back().targets.push_back(steps_.size());
    return std::nullopt;
  }

  void end_branch(bool last) {
    jumps_.push_back(steps_.size());
    steps_.emplace_back(StepKind::kJump);
    if (!last) {
      steps_[*split_].targets.push_back(steps_.size());
      return;
    }
    for (const std::size_t jump : jumps_) steps_[jump].targets = {steps_.size()};
    jumps_.clear();
    split_.reset();
  }

  std::u32string text_;
  std::size_t at_ = 0;
  std::vector<Step> steps_;
  std::optional<std::size_t> split_;  // the open group's split step
  std::vector<std::size_t> jumps_;    // the open group's branch ends
};

std::expected<Glob, GlobError> Glob::compile(std::string_view pattern) {
  auto steps = Compiler(pattern).run();
  if (!steps) return std::unexpected(steps.error());
  Glob glob;
  glob.steps_ = *std::move(steps);
  return glob;
}

bool Glob::consumes(const Step& step, char32_t c) const {
  switch (step.kind) {
    case StepKind::kChar: return step.c == c;
    case StepKind::kAny:
    case StepKind::kStar: return true;
    case StepKind::kClass: {
      bool inside = false;
      for (const auto& range : step.ranges) inside = inside || (c >= range.first && c <= range.last);
      return inside != step.negated;
    }
    default: return false;
  }
}

// Adds `step` and every step reached from it without reading a character. A stack of its own,
// not recursion: a pattern may be a long run of stars.
void Glob::add_closure(std::size_t step, std::vector<std::size_t>& states, std::vector<char>& seen) const {
  std::vector<std::size_t> pending{step};
  while (!pending.empty()) {
    const std::size_t at = pending.back();
    pending.pop_back();
    if (seen[at]) continue;
    seen[at] = 1;
    const Step& s = steps_[at];
    if (s.kind == StepKind::kSplit || s.kind == StepKind::kJump) {
      pending.insert(pending.end(), s.targets.rbegin(), s.targets.rend());
      continue;
    }
    states.push_back(at);
    if (s.kind == StepKind::kStar) pending.push_back(at + 1);
  }
}

bool Glob::matches(std::string_view name) const {
  std::vector<std::size_t> states;
  std::vector<char> seen(steps_.size(), 0);
  add_closure(0, states, seen);
  for (const char32_t c : common::text::to_code_points(name)) {
    std::vector<std::size_t> next;
    std::vector<char> next_seen(steps_.size(), 0);
    for (const std::size_t state : states) {
      const Step& s = steps_[state];
      if (!consumes(s, c)) continue;
      add_closure(s.kind == StepKind::kStar ? state : state + 1, next, next_seen);
    }
    if (next.empty()) return false;
    states = std::move(next);
  }
  for (const std::size_t state : states) {
    if (steps_[state].kind == StepKind::kMatch) return true;
  }
  return false;
}

}  // namespace vireo::server::manifest
