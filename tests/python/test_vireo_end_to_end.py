"""The MCP server core driven end to end by the independent `mcp` client over stdio."""
import asyncio
import subprocess

import pytest
from mcp import MCPError
from mcp import types
from pydantic import FileUrl

from stdio_session import run_session as run_server_session
from stdio_session import text_of


def run_session(tmp_path, body, local_root=None, adopt=False, list_roots=None):
    """Runs `body(session, initialized)` against the test server, serving `local_root` as a
    local workspace when given (adopting client roots with `adopt`; "" waits for one)."""
    args = [] if local_root is None else [str(local_root)] + (["adopt"] if adopt else [])
    return run_server_session(tmp_path, "vireo_test_server", body, args=args, list_roots=list_roots)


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


def test_source_tools_with_static_roots(tmp_path):
    root = tmp_path / "src"
    (root / "pkg").mkdir(parents=True)
    (root / "pkg" / "mod.py").write_text("import os\n\ndef one():\n    return 1\n\ndef two():\n    return 2\n")
    (root / "README.md").write_text("hello\n")

    async def body(session, _):
        read = await session.call_tool("read_source", {"file_path": "pkg/mod.py", "start_line": 3, "grep": "^def",
                                                       "grep_context": 0})
        listed = await session.call_tool("list_source", {"depth": 2})
        outside = await session.call_tool("read_source", {"file_path": "../status"})
        found = await session.call_tool("grep", {"pattern": "return [0-9]", "context": 1, "glob": "*.py"})
        null_context = await session.call_tool("grep", {"pattern": "x", "context": None})
        return read, listed, outside, found, null_context

    (read, listed, outside, found, null_context), status, _ = run_server_session(tmp_path, "vireo_test_server", body,
                                                            args=["static", str(root)])
    assert text_of(read) == "pkg/mod.py  (2 matches in 7 lines)\n     3: def one():\n--\n     6: def two():"
    assert not read.is_error
    assert text_of(listed) == "README.md\npkg/\n  pkg/mod.py"
    assert text_of(outside) == "Error: file not found or access denied: ../status"
    assert text_of(found) == ("pkg/mod.py-3-def one():\npkg/mod.py:4:    return 1\npkg/mod.py-5-\n"
                              "pkg/mod.py-6-def two():\npkg/mod.py:7:    return 2")
    assert null_context.is_error
    assert text_of(null_context) == "failed to deserialize parameters: invalid type: null, expected u64"
    assert status == "0"


def test_set_root_dir_in_a_local_workspace(tmp_path):
    root = tmp_path / "root"
    (root / "sub").mkdir(parents=True)

    async def body(session, _):
        listed = await session.list_tools()
        swapped = await session.call_tool("set_root_dir", {"path": str(root / "sub")})
        missing = await session.call_tool("set_root_dir", {"path": str(root / "missing")})
        undecodable = await session.call_tool("set_root_dir", {"path": 5})
        return {tool.name: tool for tool in listed.tools}, swapped, missing, undecodable

    (tools, swapped, missing, undecodable), status, _ = run_session(tmp_path, body, local_root=root)
    assert "set_root_dir" in tools and "repo_management" not in tools
    schema = tools["set_root_dir"].input_schema
    assert schema["title"] == "SetRootDirArgs"
    assert schema["required"] == ["path"]
    assert "RevsRequest" in schema["$defs"]
    sub = (root / "sub").resolve()
    assert text_of(swapped) == f"Cloned 'local/sub' at {sub}." and not swapped.is_error
    assert text_of(missing) == f"Path does not exist or is not a directory: {root / 'missing'}"
    assert missing.is_error
    assert text_of(undecodable) == "invalid arguments: invalid type: integer `5`, expected a string"
    assert undecodable.is_error
    assert status == "0"


def test_client_root_adoption(tmp_path):
    adopted_dir = tmp_path / "adopted"
    adopted_dir.mkdir()
    chosen = tmp_path / "chosen"
    chosen.mkdir()
    asked = []

    async def list_roots(_context):
        asked.append(True)
        return types.ListRootsResult(roots=[
            types.Root(uri=FileUrl((tmp_path / "missing").as_uri())),
            types.Root(uri=FileUrl(adopted_dir.as_uri())),
        ])

    async def body(session, _):
        for _ in range(200):  # adoption runs in the background after the handshake
            answer = await session.call_tool("read_source", {"file_path": "a.txt"})
            if "no active source root" not in text_of(answer):
                break
            await asyncio.sleep(0.02)
        swapped = await session.call_tool("set_root_dir", {"path": str(chosen)})
        await session.send_roots_list_changed()
        await session.call_tool("ping", {})
        return answer, swapped, len(asked)

    (answer, swapped, asks), status, log = run_session(tmp_path, body, local_root="", adopt=True,
                                                       list_roots=list_roots)
    assert text_of(answer) == "Error: file not found or access denied: a.txt"
    resolved = adopted_dir.resolve()
    assert f"adopted client root {resolved} (initialized): Cloned 'local/adopted' at {resolved}." in log
    assert "skipping client root" in log and "cannot resolve" in log
    assert not swapped.is_error
    assert asks == 1
    assert status == "0"


def bare_repository(remote, name):
    """A bare repository `name` ("owner/repo") under `remote` with one commit holding README.md."""
    work = remote.parent / "work" / name
    work.mkdir(parents=True)
    (work / "README.md").write_text("hello from the clone\n")
    git = ["git", "-C", str(work), "-c", "user.name=t", "-c", "user.email=t@t"]
    subprocess.run(["git", "init", "-q", "-b", "main", str(work)], check=True)
    subprocess.run(git + ["add", "README.md"], check=True)
    subprocess.run(git + ["commit", "-q", "-m", "c1"], check=True)
    subprocess.run(["git", "clone", "-q", "--bare", str(work), str(remote / f"{name}.git")], check=True)


def test_repo_management_in_a_github_workspace(tmp_path):
    remote = tmp_path / "remote"
    bare_repository(remote, "o/r")
    workspace = tmp_path / "ws"
    workspace.mkdir()
    clone = workspace / "repos" / "o" / "r"

    async def body(session, _):
        listed = await session.list_tools()
        calls = [{}, {"name": "o/r"}, {}, {"name": "a/b c"}, {"name": "o/r", "delete": True}, {}]
        answers = []
        for arguments in calls:
            answers.append(await session.call_tool("repo_management", arguments))
            if arguments == {"name": "o/r"}:
                answers.append(await session.call_tool("read_source", {"file_path": "README.md"}))
        undecodable = await session.call_tool("repo_management", {"revs": "x"})
        return {tool.name for tool in listed.tools}, answers, undecodable

    (tools, answers, undecodable), status, _ = run_server_session(
        tmp_path, "vireo_test_server", body, args=["github", str(workspace), f"file://{remote}/"])
    assert "repo_management" in tools and "set_root_dir" not in tools
    assert [answer.is_error for answer in answers] == [False] * 7
    texts = [text_of(answer) for answer in answers]
    assert texts[0] == "No repos cloned yet. Call repo_management('org/repo') to clone one."
    assert texts[1] == f"Cloned 'o/r' at {clone}."
    assert "hello from the clone" in texts[2]
    assert texts[3] == "1 live repo(s):\n  o/r [active]  (1 access, last just now)"
    assert texts[4] == 'Invalid repo name "a/b c". Letters/digits/dots/hyphens/underscores only.'
    assert texts[5] == "Deleted repo. Active repo cleared."
    assert texts[6] == ("1 stale repo(s):\n  o/r  [STALE \u2014 re-fetch with repo_management('o/r')]  "
                        "(1 access, last just now)")
    assert not clone.exists()
    assert undecodable.is_error
    assert text_of(undecodable) == ("failed to deserialize parameters: data did not match any variant of untagged "
                                    "enum RevsRequest")
    assert status == "0"
