"""The music MCP server's lines as they are written: arguments are read from the request's own
text, so a member name given twice is refused, not settled by the last one; replies keep the
member order the server gives them; a query's number no float holds is answered under the
request's id, also on a query tool a manifest renamed."""
import json

from raw_stdio_server import answer, call, send, start


def test_a_repeated_argument_is_refused(tmp_path):
    process = start(tmp_path)
    try:
        refused = call(process, 2, "cypher_query", '{"query": "RETURN 1 AS a", "query": "RETURN 2 AS b"}')
        served = call(process, 3, "cypher_query", '{"query": "RETURN 2 AS b"}')
    finally:
        process.kill()
    assert refused["id"] == 2
    assert "duplicate field `query`" in str(refused), refused
    assert served["result"]["isError"] is False, served


def test_a_repeated_envelope_member_is_refused(tmp_path):
    process = start(tmp_path)
    try:
        send(process, '{"jsonrpc": "2.0", "id": 2, "id": 3, "method": "tools/call", '
                      '"params": {"name": "cypher_query", "arguments": {"query": "RETURN 1 AS a"}}}')
        repeated_id = answer(process)
        send(process, '{"jsonrpc": "2.0", "id": 4, "method": "tools/call", "params": {"name": "cypher_query", '
                      '"name": "graph_overview", "arguments": {"query": "RETURN 1 AS a"}}}')
        repeated_name = answer(process)
        served = call(process, 5, "cypher_query", '{"query": "RETURN 2 AS b"}')
    finally:
        process.kill()
    assert repeated_id == {"jsonrpc": "2.0", "id": None, "error": {"code": -32600, "message": "Invalid request"}}
    assert repeated_name == {"jsonrpc": "2.0", "id": 4, "error": {
        "code": -32602, "message": "failed to deserialize parameters: duplicate field `name`"}}
    assert served["id"] == 5 and served["result"]["isError"] is False, served


def tool_list_as_written(tmp_path, manifest=None):
    """The server's answer to tools/list with every object as a list of its members in order."""
    process = start(tmp_path, manifest)
    try:
        send(process, {"jsonrpc": "2.0", "id": 2, "method": "tools/list"})
        line = process.stdout.readline()
    finally:
        process.kill()
    return json.loads(line, object_pairs_hook=lambda pairs: pairs)


def test_replies_keep_their_member_order(tmp_path):
    reply = tool_list_as_written(tmp_path)
    assert [name for name, _ in reply] == ["jsonrpc", "id", "result"]
    tools = dict(dict(reply)["result"])["tools"]
    orders = [[name for name, _ in tool] for tool in tools]
    assert all(order[0] == "name" for order in orders), orders


SCREEN_ARGUMENTS = ["repo", "users", "preset", "rank_by", "top", "min_keywords", "active_since", "adopters_only",
                    "stack_only", "keywords", "stack", "max_stargazers", "element_id", "refresh"]


def test_the_screening_schema_keeps_its_declared_order(tmp_path):
    # The manifest's env file is where this server finds a token, as it ignores its environment's.
    (tmp_path / "github.env").write_text("GITHUB_TOKEN=t0ken-for-tests\n")
    tools = tool_list_as_written(tmp_path, "builtins:\n  github: true\n  screen_stargazers: true\nenv_file: github.env\n")
    [screen] = [dict(tool) for tool in dict(dict(tools)["result"])["tools"] if dict(tool)["name"] == "screen_stargazers"]
    assert [name for name, _ in dict(screen["inputSchema"])["properties"]] == SCREEN_ARGUMENTS


def test_a_renamed_query_tool_answers_an_unrepresentable_number_under_the_call_id(tmp_path):
    process = start(tmp_path, "tools:\n  - bundled: cypher_query\n    rename: ask_graph\n")
    try:
        refused = call(process, 5, "ask_graph", '{"query": "RETURN $x AS x", "params": {"x": 1e999}}')
        served = call(process, 6, "ask_graph", '{"query": "RETURN $x AS x", "params": {"x": 1.5}}')
    finally:
        process.kill()
    assert refused["id"] == 5, refused
    assert refused["result"]["isError"] is True, refused
    assert "outside the finite 64-bit float range" in refused["result"]["content"][0]["text"], refused
    assert served["id"] == 6 and served["result"]["isError"] is False, served
    assert served["result"]["content"][0]["text"].startswith("1 row(s):\nx\n1.5\n"), served


def test_parameters_too_large_for_a_statement_are_refused_and_the_server_goes_on(tmp_path):
    process = start(tmp_path, address_space=2 << 30)
    listed = ",".join(map(str, range(20_000_000)))
    line = ('{"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": "cypher_query", "arguments": '
            '{"query": "RETURN size($p) AS n", "params": {"p": [' + listed + ']}}}}')
    try:
        send(process, line)
        refused = answer(process)
        served = call(process, 3, "cypher_query", '{"query": "RETURN 2 AS b"}')
    finally:
        process.kill()
    said = refused["error"]["message"]
    assert refused["id"] == 2 and refused["error"]["code"] == -32600, refused  # the id stands at the head
    assert said.startswith(f"Request too large: a line of {len(line.encode())} bytes, past the "), said
    assert said.endswith(" bytes a request may hold to be read within a statement's memory budget. "
                         "Send smaller parameters."), said
    assert served["id"] == 3 and served["result"]["isError"] is False, served


PING_HEAD = '{"jsonrpc": "2.0", "id": 7, "method": "ping", "params": '


def test_refused_lines_are_answered_under_the_id_their_head_shows(tmp_path):
    """What the JSON reader refuses as a whole still completes the client's request, when its id
    stands readable before the fault; the server goes on."""
    cases = [
        ("nesting of 128", PING_HEAD + '{"a": ' + "[" * 128 + "]" * 128 + "}}", -32700),
        ("a lone surrogate", PING_HEAD + '{"s": "\\ud800"}}', -32700),
        ("NaN", PING_HEAD + '{"x": NaN}}', -32700),
        ("1e400", PING_HEAD + '{"x": 1e400}}', -32700),
        ("invalid UTF-8", PING_HEAD.encode() + b'{"s": "\xff"}}', -32600),
    ]
    process = start(tmp_path)
    try:
        refusals = []
        for _, line, _ in cases:
            process.stdin.write((line if isinstance(line, bytes) else line.encode()) + b"\n")
            process.stdin.flush()
            refusals.append(answer(process))
        served = call(process, 8, "cypher_query", '{"query": "RETURN 2 AS b"}')
    finally:
        process.kill()
    for (name, _, code), refusal in zip(cases, refusals):
        assert refusal["id"] == 7 and refusal["error"]["code"] == code, (name, refusal)
    assert served["id"] == 8 and served["result"]["isError"] is False, served


def test_an_object_of_many_keys_is_read_without_holding_the_line(tmp_path):
    """A ping whose params hold 320,000 keys is answered, and a ping after it too; the speed is
    the benchmark's (many_keys_decode_vs_params)."""
    keys = "{" + ",".join(f'"k{i}": {i}' for i in range(320_000)) + "}"
    process = start(tmp_path)
    try:
        send(process, '{"jsonrpc": "2.0", "id": 2, "method": "ping", "params": ' + keys + "}")
        send(process, {"jsonrpc": "2.0", "id": 3, "method": "ping"})
        answers = sorted((answer(process), answer(process)), key=lambda message: message["id"])
    finally:
        process.kill()
    assert answers == [{"jsonrpc": "2.0", "id": 2, "result": {}}, {"jsonrpc": "2.0", "id": 3, "result": {}}]
