/*
 * Checks the escaping of text for XML output and the wording of usage hints for each kind of
 * caller.
 */
#include "ombrel/graph/introspection/describe/xml_text.hpp"

#include <gtest/gtest.h>

namespace ombrel::graph::introspection::describe {
namespace {

TEST(XmlText, EscapeReplacesTheFourMarkupCharactersOnce) {
  // The ampersands that escaping itself brings in must not be escaped again, so "<" gives "&lt;"
  // and not "&amp;lt;". Apostrophes and multi-byte characters pass through unchanged.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain name", "plain name"},
      {R"(a&b<c>d"e'f)", "a&amp;b&lt;c&gt;d&quot;e'f"},
      {"&lt;", "&amp;lt;"},  // an entity in the input is text, escaped again
      {R"(x" /><evil>run</evil><y a=")", "x&quot; /&gt;&lt;evil&gt;run&lt;/evil&gt;&lt;y a=&quot;"},
      {"Åsa \xE2\x80\x94 ok", "Åsa \xE2\x80\x94 ok"},
      {"", ""},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(xml_escape(text), escaped) << text;
}

// The caller passes the arguments in both spellings; Cli takes the second, Mcp and Api the first.
TEST(XmlText, HintFormNamesTheCallersEntryPoint) {
  EXPECT_EQ(hint_form(HintStyle::Mcp, "type_search='pattern'", "--type-search pattern"),
            "graph_overview(type_search='pattern')");
  EXPECT_EQ(hint_form(HintStyle::Cli, "type_search='pattern'", "--type-search pattern"),
            "ombrel describe GRAPH --type-search pattern");
  EXPECT_EQ(hint_form(HintStyle::Api, "type_search='pattern'", "--type-search pattern"),
            "describe(type_search='pattern')");
}

}  // namespace
}  // namespace ombrel::graph::introspection::describe
