"""The music MCP server's lines as they are written: arguments are read from the request's own
text, so a member name given twice is refused, not settled by the last one; replies keep the
member order the server gives them."""
import json

from raw_stdio_server import answer, send, start


def test_a_repeated_argument_is_refused(tmp_path):
    process = start(tmp_path)
    try:
        send(process, '{"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": "cypher_query", '
                      '"arguments": {"query": "RETURN 1 AS a", "query": "RETURN 2 AS b"}}}')
        refused = answer(process)
        send(process, '{"jsonrpc": "2.0", "id": 3, "method": "tools/call", "params": {"name": "cypher_query", '
                      '"arguments": {"query": "RETURN 2 AS b"}}}')
        served = answer(process)
    finally:
        process.kill()
    assert refused["id"] == 2
    assert "duplicate field `query`" in str(refused), refused
    assert served["result"]["isError"] is False, served


def test_replies_keep_their_member_order(tmp_path):
    process = start(tmp_path)
    try:
        send(process, {"jsonrpc": "2.0", "id": 2, "method": "tools/list"})
        line = process.stdout.readline()
    finally:
        process.kill()
    reply = json.loads(line, object_pairs_hook=lambda pairs: pairs)
    assert [name for name, _ in reply] == ["jsonrpc", "id", "result"]
    tools = dict(dict(reply)["result"])["tools"]
    orders = [[name for name, _ in tool] for tool in tools]
    assert all(order[0] == "name" for order in orders), orders
