#pragma once
#include <cctype>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small reader for the reference texts: elements, double-quoted attributes and text, with
// only the entities &lt; and &gt;. Anything else (another entity, a raw '<' in text, a
// mismatched end tag, text after the root) makes the read fail.
namespace ombrel::graph::introspection::reference::xml {

struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // in written order
  std::string text;                                             // the direct text, decoded
  std::vector<Element> children;

  // The value of attribute `key`, or "" when absent.
  std::string attribute(std::string_view key) const {
    for (const auto& [name, value] : attributes) {
      if (name == key) return value;
    }
    return {};
  }
  // The names of the attributes, in order.
  std::vector<std::string> attribute_names() const {
    std::vector<std::string> names;
    for (const auto& attribute : attributes) names.push_back(attribute.first);
    return names;
  }
  // The names of the children, in order.
  std::vector<std::string> child_names() const {
    std::vector<std::string> names;
    for (const Element& child : children) names.push_back(child.name);
    return names;
  }
  // The value of attribute `key` of each child, in order.
  std::vector<std::string> child_attributes(std::string_view key) const {
    std::vector<std::string> values;
    for (const Element& child : children) values.push_back(child.attribute(key));
    return values;
  }
  // The first child named `key`, or null.
  const Element* child(std::string_view key) const {
    for (const Element& element : children) {
      if (element.name == key) return &element;
    }
    return nullptr;
  }
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The root element of the whole text; the root may be followed by one line feed only.
  std::optional<Element> read_document() {
    auto root = read_element();
    if (!root) return std::nullopt;
    if (text_.substr(at_) != "\n" && at_ != text_.size()) return std::nullopt;
    return root;
  }

 private:
  bool eat(std::string_view token) {
    if (text_.substr(at_, token.size()) != token) return false;
    at_ += token.size();
    return true;
  }
  std::optional<std::string> read_name() {
    const std::size_t start = at_;
    while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) != 0 || text_[at_] == '_')) ++at_;
    if (at_ == start) return std::nullopt;
    return std::string(text_.substr(start, at_ - start));
  }
  // Decoded text up to `stop` (exclusive); fails on a raw '<' or an unknown entity.
  std::optional<std::string> read_text(char stop) {
    std::string decoded;
    while (at_ < text_.size() && text_[at_] != stop) {
      if (text_[at_] == '<') return std::nullopt;
      if (text_[at_] == '&') {
        if (eat("&lt;")) decoded += '<';
        else if (eat("&gt;")) decoded += '>';
        else return std::nullopt;
        continue;
      }
      decoded += text_[at_++];
    }
    return decoded;
  }
  bool read_attributes(Element& element) {
    while (eat(" ")) {
      auto key = read_name();
      if (!key || !eat("=\"")) return false;
      auto value = read_text('"');
      if (!value || !eat("\"")) return false;
      element.attributes.emplace_back(std::move(*key), std::move(*value));
    }
    return true;
  }
  std::optional<Element> read_element() {
    Element element;
    if (!eat("<")) return std::nullopt;
    auto name = read_name();
    if (!name || !read_attributes(element)) return std::nullopt;
    element.name = std::move(*name);
    if (eat("/>")) return element;
    if (!eat(">") || !read_content(element)) return std::nullopt;
    return element;
  }
  bool read_content(Element& element) {
    while (at_ < text_.size()) {
      if (eat("</")) return eat(element.name) && eat(">");
      if (text_[at_] == '<') {
        auto child = read_element();
        if (!child) return false;
        element.children.push_back(std::move(*child));
        continue;
      }
      auto piece = read_text('<');
      if (!piece) return false;
      element.text += *piece;
    }
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The root element of `text`, or nothing when it is not well-formed.
inline std::optional<Element> read(std::string_view text) { return Reader(text).read_document(); }

// The text of an element that holds text only, without the indentation of mixed content.
inline std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \n") - first + 1);
}

// `text` without its first line that starts with `prefix` (an overview's hint line).
inline std::string without_line(std::string text, std::string_view prefix) {
  const auto start = text.find(std::string("\n") + std::string(prefix));
  if (start == std::string::npos) return text;
  return text.erase(start + 1, text.find('\n', start + 1) - start);
}

}  // namespace ombrel::graph::introspection::reference::xml
