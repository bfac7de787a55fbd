/*
 * Pins which requests are refused before they reach the handler, and with what error. Each case
 * sends one raw JSON-RPC request to a fresh session, after an initialize if the case names a
 * version, and compares the complete answer. The version in the request's `_meta`, or else the one
 * settled by initialize, selects the rules that apply. TestHandler answers a method it has no
 * function for with that method's name, so such a result shows that the request got through.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vireo/support/served_session.hpp"
#include "vireo/support/test_handler.hpp"

namespace vireo::protocol {
namespace {

using test_support::canonical;
using test_support::initialize_params;
using test_support::json;
using test_support::ServedSession;
using test_support::TestHandler;

// `request` and `answer` are complete JSON texts; `name` appears only in failure traces.
struct AdmissionCase {
  const char* name;
  const char* initialize_version;  // null: no "initialize" first
  const char* request;
  const char* answer;
};

// A `_meta` version is checked even where initialize has settled a known one: 2025-01-01 is
// refused after 2025-06-18. The error data returns the requested value as it came, so the number
// 20260728 stays a number there instead of becoming a string.
TEST(Admission, Table) {
  // A `_meta` version of 2026-07-28 makes client capabilities mandatory, and `[]` is refused with
  // the same message as a missing key. server/discover is held to this even with no `_meta` and no
  // initialize, so both keys are named. The method counts as well: ping works under the earlier
  // rules and with no version at all, but is -32601 after an initialize with 2026-07-28, and
  // subscriptions/listen is -32601 on both sides of that line.
  const AdmissionCase cases[] = {
      {"unknown _meta version, even after a known initialize", "2025-06-18",
       R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-01-01"}}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32022,"message":"Unsupported protocol version","data":{"requested":"2025-01-01","supported":["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"]}}})"},
      {"_meta version that is no string", nullptr,
       R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":20260728}}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32022,"message":"Unsupported protocol version","data":{"requested":20260728,"supported":["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"]}}})"},
      {"2026-07-28 without capabilities names only that key", nullptr,
       R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"request _meta is missing or has malformed required fields: io.modelcontextprotocol/clientCapabilities"}})"},
      {"2026-07-28 with capabilities that are no object", "2025-06-18",
       R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":[]}}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"request _meta is missing or has malformed required fields: io.modelcontextprotocol/clientCapabilities"}})"},
      {"server/discover with neither key names both, version first", nullptr,
       R"({"jsonrpc":"2.0","id":3,"method":"server/discover"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"request _meta is missing or has malformed required fields: io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities"}})"},
      {"complete _meta reaches the handler", nullptr,
       R"({"jsonrpc":"2.0","id":4,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})",
       R"({"jsonrpc":"2.0","id":4,"result":{"method":"server/discover"}})"},
      {"ping under the earlier rules", "2025-06-18", R"({"jsonrpc":"2.0","id":5,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":5,"result":{}})"},
      {"ping before any initialize", nullptr, R"({"jsonrpc":"2.0","id":5,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":5,"result":{}})"},
      {"ping under the 2026-07-28 rules", "2026-07-28", R"({"jsonrpc":"2.0","id":6,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"ping"}})"},
      {"subscriptions/listen under the earlier rules", "2025-06-18",
       R"({"jsonrpc":"2.0","id":7,"method":"subscriptions/listen"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"subscriptions/listen"}})"},
      {"subscriptions/listen under the 2026-07-28 rules", "2026-07-28",
       R"({"jsonrpc":"2.0","id":7,"method":"subscriptions/listen"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"subscriptions/listen"}})"},
      {"a later version answered 2024-11-05 is served under the earlier rules", "2027-01-01",
       R"({"jsonrpc":"2.0","id":"p","method":"ping"})", R"({"jsonrpc":"2.0","id":"p","result":{}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A session per case, since an initialize would otherwise carry its version over into the next
    // one.
    ServedSession session(std::make_shared<TestHandler>());
    // With a null version the request is the first message the service sees. Otherwise the
    // initialize has to be answered before the request goes out; the content of that answer is not
    // checked here.
    if (c.initialize_version) {
      ASSERT_FALSE(session.initialize(initialize_params(c.initialize_version)).is_null());
    }
    // canonical() brings both sides into one form with sorted keys, so the order of keys in the
    // expected texts does not matter.
    EXPECT_EQ(canonical(session.client().call(c.request)), canonical(json(c.answer)));
  }
}

// The `_meta` check does not apply to initialize itself. The 1999-01-01 in `_meta` would earn any
// other request the -32022 error, yet the answer is a result, and its version is the one in
// `params.protocolVersion`.
TEST(Admission, InitializeGoesStraightToItsHandler) {
  ServedSession session(std::make_shared<TestHandler>());
  const auto answer = session.client().call(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2026-07-28","_meta":{"io.modelcontextprotocol/protocolVersion":"1999-01-01"}}})");
  EXPECT_EQ(canonical(answer), canonical(json(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2026-07-28"}})")));
}

}  // namespace
}  // namespace vireo::protocol
