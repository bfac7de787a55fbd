/*
 * Checks that valid JSON-RPC texts survive read_message and write_message unchanged, and that
 * read_message refuses other JSON with one and the same error.
 */
#include "vireo/protocol/message.hpp"

#include <gtest/gtest.h>

#include "common/json/writer.hpp"

namespace vireo::protocol {
namespace {

using common::json::Value;

std::string compact(const Value& value) { return value.to_text(common::json::Layout::kCompact); }

// The output has to match the input character by character. So `1.50` keeps its last zero, the id
// 18446744073709551615, the largest 64-bit unsigned value, is not rounded, and keys keep their
// order. A null `result` still counts as a result, and a null id is accepted with an error.
TEST(Message, ReadsAndWritesEachKind) {
  const char* texts[] = {
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"x","arguments":{"n":1.50}}})",
      R"({"jsonrpc":"2.0","id":-7,"method":"m","params":[1,2]})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","method":"n","params":{"_meta":{}}})",
      R"({"jsonrpc":"2.0","id":18446744073709551615,"result":{}})",
      R"({"jsonrpc":"2.0","id":"s","result":null})",
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})",
      R"({"jsonrpc":"2.0","id":3,"error":{"code":1,"message":"m","data":[true]}})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto message = read_message(*Value::parse(text));
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(compact(write_message(*message)), text);
  }
}

// Ids have to be strings or integers, and null is refused outside errors. `params` may be missing
// but, if present, has to be an object or an array, so null fails. `method`, `result` and `error`
// exclude each other, and an error needs an integer code and a message. An array of messages is
// refused as well.
TEST(Message, RefusesWhatIsNoMessage) {
  const char* texts[] = {
      R"([{"jsonrpc":"2.0","id":1,"method":"m"}])",
      R"("text")",
      R"({"id":1,"method":"m"})",
      R"({"jsonrpc":"1.0","id":1,"method":"m"})",
      R"({"jsonrpc":2.0,"id":1,"method":"m"})",
      R"({"jsonrpc":"2.0","id":1,"method":7})",
      R"({"jsonrpc":"2.0","id":null,"method":"m"})",
      R"({"jsonrpc":"2.0","id":1.5,"method":"m"})",
      R"({"jsonrpc":"2.0","id":{},"method":"m"})",
      R"({"jsonrpc":"2.0","id":1,"method":"m","params":"p"})",
      R"({"jsonrpc":"2.0","id":1,"method":"m","params":null})",
      R"({"jsonrpc":"2.0","id":1,"method":"m","result":{}})",
      R"({"jsonrpc":"2.0","id":1})",
      R"({"jsonrpc":"2.0","result":{}})",
      R"({"jsonrpc":"2.0","id":null,"result":{}})",
      R"({"jsonrpc":"2.0","id":1,"result":{},"error":{"code":1,"message":"m"}})",
      R"({"jsonrpc":"2.0","id":1,"error":{"code":1.5,"message":"m"}})",
      R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})",
      R"({"jsonrpc":"2.0","id":1,"error":"broken"})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // The parse result is used unchecked, so the texts in this table have to be valid JSON; what
    // makes them fail is their shape.
    auto message = read_message(*Value::parse(text));
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error().message(), "not a message");
  }
}

}  // namespace
}  // namespace vireo::protocol
