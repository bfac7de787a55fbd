"""The MCP server core driven end to end by the independent `mcp` client over stdio."""
import pytest
from mcp import MCPError

from stdio_session import run_session as run_server_session
from stdio_session import text_of


def run_session(tmp_path, body):
    return run_server_session(tmp_path, "vireo_test_server", body)


def test_handshake_and_tools(tmp_path):
    async def body(session, initialized):
        listed = await session.list_tools()
        return initialized, {tool.name: tool for tool in listed.tools}

    (initialized, tools), status, log = run_session(tmp_path, body)
    assert initialized.server_info.name == "vireo-test-server"
    assert initialized.server_info.version == "0.4.8"
    assert initialized.protocol_version == "2025-11-25"
    assert sorted(tools) == ["grep", "list_source", "ping", "read_source"]
    assert tools["read_source"].input_schema["required"] == ["file_path"]
    assert tools["grep"].input_schema["properties"]["context"]["default"] == 0
    assert "title" not in tools["ping"].input_schema
    assert status == "0"
    assert "client initialized" in log
    assert "timed out draining" not in log


def test_tool_calls(tmp_path):
    async def body(session, _):
        echoed = await session.call_tool("ping", {"message": "hi"})
        pong = await session.call_tool("ping", {})
        refused = await session.call_tool("ping", {"message": 5})
        with pytest.raises(MCPError) as missing:
            await session.call_tool("nope", {})
        return echoed, pong, refused, missing.value

    (echoed, pong, refused, missing), status, log = run_session(tmp_path, body)
    assert text_of(echoed) == "hi" and not echoed.is_error
    assert text_of(pong) == "pong"
    assert refused.is_error
    assert text_of(refused) == "failed to deserialize parameters: invalid type: integer `5`, expected a string"
    assert missing.code == -32602
    assert missing.message == "tool not found"
    assert status == "0"
    assert "timed out draining" not in log


def test_source_tools_without_a_root(tmp_path):
    async def body(session, _):
        return await session.call_tool("read_source", {"file_path": "README.md"})

    result, status, _ = run_session(tmp_path, body)
    assert text_of(result).startswith("Cannot read source: no active source root.")
    assert status == "0"
