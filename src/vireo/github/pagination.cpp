// The book-ends paginated GET and the readers of "link" headers and page numbers.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "vireo/github/client.hpp"
#include "vireo/github/detail/agent.hpp"
#include "vireo/github/detail/rest.hpp"

namespace vireo::github {
namespace {

using Json = nlohmann::json;

// Appends the elements of a list `page`; any other value adds nothing.
void append_items(Json& items, const Json& page) {
  // The check matters: iterating over a JSON object would append its member values as if they were
  // items.
  if (!page.is_array()) return;
  for (const auto& item : page) items.push_back(item);
}

// The head phase's failure text of a final `outcome`.
std::string head_failure(const HttpOutcome& outcome) {
  if (!outcome) return fmt::format("GitHub API error: {}", outcome.error());
  if (outcome->status == 403) return detail::forbidden_text(*outcome);
  return fmt::format("GitHub API error: HTTP status {}", outcome->status);
}

// What the head phase hands on. An empty `last_page` means that the size of the listing is
// unknown, and then no tail is read.
struct HeadPages {
  Json items = Json::array();
  std::optional<std::uint64_t> last_page;  // from the first page's rel="last"
};

// Pages 1 to `limit` (0: no limit) by rel="next" from `url`.
std::expected<HeadPages, std::string> read_head(std::string url, std::uint64_t limit, std::string_view base) {
  HeadPages head;
  for (std::uint64_t index = 0;; ++index) {
    // The first URL was built from `base`, but later ones are taken from a response header, so
    // each must share the origin of `base` before a request is sent to it.
    if (index > 0 && !detail::same_origin(url, base)) return std::unexpected(detail::off_base_refusal(url));
    const HttpOutcome outcome = detail::rest_get_with_retry(url);
    if (!outcome || !detail::is_success(*outcome)) return std::unexpected(head_failure(outcome));
    auto page = detail::parse_json(outcome->body);
    if (!page) return std::unexpected(std::move(page.error()));
    append_items(head.items, *page);
    const auto link = outcome->header("link");
    // Read on the first page only; the number found there fixes the range of the tail.
    if (index == 0 && link) {
      if (auto last = parse_link_rel(*link, "last")) head.last_page = page_number(*last);
    }
    // The limit is tested after the page has been appended, so a limit of 1 reads exactly one
    // page. A limit of 0 goes on until no next link is given.
    if ((limit > 0 && index + 1 >= limit) || !link) return head;
    auto next = parse_link_rel(*link, "next");
    if (!next) return head;
    url = std::move(*next);
  }
}

// Appends pages `first` to `last` of `path` by "page="; false when one of them failed.
bool read_tail(Json& items, std::string_view base, std::string_view path, std::uint64_t first, std::uint64_t last) {
  // A path that already has a query, such as "issues?per_page=100", continues with "&page=9"; one
  // without starts with "?page=9".
  const char separator = path.find('?') == std::string_view::npos ? '?' : '&';
  bool all_read = true;
  for (std::uint64_t page = first; page <= last; ++page) {
    const HttpOutcome outcome = detail::rest_get_with_retry(fmt::format("{}/{}{}page={}", base, path, separator, page));
    // Two layers: the optional is empty when the request failed, and the value inside holds an
    // error when the body is not JSON. Either way the page counts as unread and the loop goes on
    // to the next, so one bad page does not lose the others.
    auto value = outcome && detail::is_success(*outcome) ? std::optional(detail::parse_json(outcome->body))
                                                         : std::nullopt;
    if (value && *value) {
      append_items(items, **value);
    } else {
      all_read = false;
    }
  }
  return all_read;
}

}  // namespace

// Reads the first `head` pages, then the last `tail` pages without those already read. With head
// 2, tail 2 and 10 pages, `from` and `start` are 8, pages 9 and 10 follow, and the marker is added
// as 2 < 8. With head 3, tail 5 and 6 pages, `from` is 1, `start` is 3, pages 4 to 6 follow and no
// marker is needed. A failed head page fails the call; a failed tail page does not.
std::expected<nlohmann::json, std::string> gh_get_paginated_bookends(std::string_view path, std::uint64_t head,
                                                                    std::uint64_t tail) {
  const std::string base = api_base();
  if (auto refused = detail::base_refusal(base)) return std::unexpected(std::move(*refused));
  // A tail needs the page count, which only the first page's header tells, so at least one page is
  // read for it. Both at zero means all pages.
  const std::uint64_t limit = head > 0 ? head : (tail == 0 ? 0 : 1);
  auto pages = read_head(fmt::format("{}/{}", base, path), limit, base);
  if (!pages) return std::unexpected(std::move(pages.error()));
  if (tail == 0 || !pages->last_page) return std::move(pages->items);
  const std::uint64_t last = *pages->last_page;
  // The comparison keeps the unsigned subtraction from wrapping when the tail is longer than the
  // listing.
  const std::uint64_t from = tail >= last ? 0 : last - tail;
  const std::uint64_t start = std::max(head, from);
  // When the head already reached the last page, nothing is left to read and the tail counts as
  // read.
  const bool tail_read = start >= last || read_tail(pages->items, base, path, start + 1, last);
  // A tail page that failed leaves a gap as surely as the pages never read.
  if (head < from || !tail_read) pages->items.push_back(Json{{"_skipped_middle", true}});
  return std::move(pages->items);
}

// Splits the header at commas and returns the text between "<" and ">" of the first piece with
// this rel. For <U>; rel="next", <V>; rel="last" and the rel "last" it gives V.
std::optional<std::string> parse_link_rel(std::string_view link, std::string_view rel) {
  const std::string needle = fmt::format("rel=\"{}\"", rel);
  for (std::size_t start = 0; start <= link.size();) {
    const std::size_t comma = std::min(link.find(',', start), link.size());
    const std::string_view piece = link.substr(start, comma - start);
    if (piece.find(needle) != std::string_view::npos) {
      const auto open = piece.find('<');
      const auto close = piece.find('>');
      // A matching piece without a well-formed "<...>" ends the search; later pieces are not
      // tried.
      if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
      return std::string(piece.substr(open + 1, close - open - 1));
    }
    start = comma + 1;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> page_number(std::string_view url) {
  const auto question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(question + 1);
  // A second "?" ends the query; without one, find gives npos and the whole rest is kept.
  query = query.substr(0, query.find('?'));
  for (std::size_t start = 0; start <= query.size();) {
    const std::size_t amp = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, amp - start);
    start = amp + 1;
    const auto equals = piece.find('=');
    // The full name is compared, so "per_page=100" is not taken for a page number.
    if (equals == std::string_view::npos || piece.substr(0, equals) != "page") continue;
    std::string_view value = piece.substr(equals + 1);
    // from_chars accepts no leading plus sign.
    if (value.starts_with('+')) value.remove_prefix(1);
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The whole value must be digits that fit 64 bits. A "page=12x" is passed over and a later
    // "page" may still count.
    if (!value.empty() && error == std::errc() && end == value.data() + value.size()) return number;
  }
  return std::nullopt;
}

}  // namespace vireo::github
