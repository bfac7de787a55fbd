#pragma once
#include <gtest/gtest.h>

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/graph/introspection/reference/query_reference.hpp"
#include "ombrel/graph/introspection/reference/xml_reader.hpp"

// Requests to the reference writers as the tests make them.
namespace ombrel::graph::introspection::reference::requests {

using TopicsWriter = std::expected<void, std::string> (*)(std::string&, std::span<const std::string>, HintStyle);
using OverviewWriter = void (*)(std::string&, HintStyle);

struct TopicRequest {
  std::string out;
  std::expected<void, std::string> result;
};

inline TopicRequest request_topics(TopicsWriter write, const std::vector<std::string>& topics,
                                   HintStyle style = HintStyle::Mcp) {
  TopicRequest request;
  request.result = write(request.out, topics, style);
  return request;
}

// The one block that a request for `topic` writes, without the lines of the root `root`.
inline std::string requested_block(TopicsWriter write, std::string_view root, const std::string& topic,
                                   HintStyle style = HintStyle::Mcp) {
  const auto request = request_topics(write, {topic}, style);
  EXPECT_TRUE(request.result.has_value()) << topic;
  const std::size_t start_tag = root.size() + 3;  // "<root>\n"
  if (request.out.size() < 2 * start_tag + 1) return {};
  return request.out.substr(start_tag, request.out.size() - 2 * start_tag - 1);
}

// Checks that the overview in every style, unknown ones included, differs only in its hint,
// which names `call` for the style, and that the hint is the last line before the root's end.
inline void expect_hint_calls(OverviewWriter write, std::string_view root, const std::string& api_call,
                              const std::string& cli_call, const std::string& mcp_call) {
  const auto hint = [](const std::string& call) {
    return "  <hint>Use " + call + " for detailed docs with examples.</hint>\n";
  };
  const std::pair<HintStyle, std::string> cases[] = {
      {HintStyle::Api, api_call},
      {HintStyle::Cli, cli_call},
      {HintStyle::Mcp, mcp_call},
      {static_cast<HintStyle>(3), mcp_call},
      {static_cast<HintStyle>(255), mcp_call},
  };
  std::string api;
  write(api, HintStyle::Api);
  for (const auto& [style, call] : cases) {
    SCOPED_TRACE(static_cast<int>(style));
    std::string text;
    write(text, style);
    EXPECT_TRUE(text.ends_with(hint(call) + "</" + std::string(root) + ">\n")) << text;
    EXPECT_EQ(xml::without_line(text, "  <hint>"), xml::without_line(api, "  <hint>"));
  }
}

}  // namespace ombrel::graph::introspection::reference::requests
