#pragma once
// A text in a store that copies share.
#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace cadentia::curation::project {

// One immutable text. It lives in a store that every copy shares and that lives as long as its
// last text: a projection keeps its tracks' song keys in one store instead of a string per
// track. Copies may be read from many threads.
class SharedText {
 public:
  // A text with a store of its own holding `text`: assigned like a string.
  template <class Text>
    requires(!std::same_as<std::remove_cvref_t<Text>, SharedText> && std::constructible_from<std::string, Text>)
  SharedText(Text&& text)  // NOLINT(google-explicit-constructor)
      : SharedText(std::make_shared<const std::string>(std::forward<Text>(text))) {}
  // `text`, held in `store`, which must not change it while it lives.
  SharedText(std::shared_ptr<const void> store, std::string_view text) : store_(std::move(store)), text_(text) {}

  // Valid while this text or a copy of it lives.
  operator std::string_view() const { return text_; }  // NOLINT(google-explicit-constructor)

  // Equal when the texts are, wherever they are stored.
  friend bool operator==(const SharedText& shared, std::string_view text) { return shared.text_ == text; }
  // Two shared texts, exactly: for these the comparison with a view, whose either operand could
  // become the view, would be ambiguous.
  template <std::same_as<SharedText> Other>
  friend bool operator==(const SharedText& shared, const Other& other) {
    return shared.text_ == other.text_;
  }

 private:
  explicit SharedText(const std::shared_ptr<const std::string>& own) : SharedText(own, *own) {}

  std::shared_ptr<const void> store_;
  std::string_view text_;
};

}  // namespace cadentia::curation::project
