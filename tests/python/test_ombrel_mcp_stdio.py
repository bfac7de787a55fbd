"""The graph server's stdio transport driven end to end by the independent `mcp` client."""
from stdio_session import run_session, text_of


def test_tools_are_listed(tmp_path):
    async def body(session, initialized):
        return initialized, sorted(tool.name for tool in (await session.list_tools()).tools)

    (initialized, names), status, log = run_session(tmp_path, "stdio_test_server", body)
    assert initialized.server_info.name == "stdio-test-server"
    assert names == ["echo", "grep", "list_source", "ping", "read_source"]
    assert status == "0"
    assert "timed out draining" not in log


def test_an_integer_beyond_the_signed_range_is_refused(tmp_path):
    async def body(session, _):
        refused = await session.call_tool("echo", {"query": "q", "params": {"n": 2**63}})
        accepted = await session.call_tool("echo", {"query": "q", "params": {"n": 2**63 - 1}})
        return refused, accepted

    (refused, accepted), status, _ = run_session(tmp_path, "stdio_test_server", body)
    assert refused.is_error
    assert text_of(refused) == "Query parameter $.n integer is outside the signed 64-bit range"
    assert refused.structured_content is None
    assert not accepted.is_error
    assert text_of(accepted) == '{"query":"q","params":{"n":9223372036854775807}}'
    assert status == "0"
