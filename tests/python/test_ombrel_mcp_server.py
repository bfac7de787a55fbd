"""The `cadentia-mcp-server` command as an agent and a shell meet it: `python -m
cadentia.mcp_server` over stdio under the independent `mcp` client, and its refusals in child
interpreters."""
import asyncio
import os
import pathlib
import subprocess
import sys
import time
import tomllib

import pytest
from mcp import ClientSession, StdioServerParameters
from mcp.client.stdio import stdio_client

import _cadentia
import ombrel

WRITER = pathlib.Path(_cadentia.__file__).parent / "write_test_graph"
ROOT = pathlib.Path(__file__).resolve().parents[2]
# Runs the command given after the status file's path, inheriting standard input and output,
# and writes its exit status to that file once it has ended.
STATUS_WRAPPER = (
    "import pathlib, subprocess, sys; done = subprocess.run(sys.argv[2:]); "
    "pathlib.Path(sys.argv[1]).write_text(str(done.returncode)); sys.exit(done.returncode)"
)


@pytest.fixture(scope="module")
def music_graph(tmp_path_factory):
    base = tmp_path_factory.mktemp("music")
    graph = base / "g.omb"
    subprocess.run([str(WRITER), str(graph), str(base / "root"), "24"], check=True)
    return graph


def run_server(*args, env=None):
    """The command in a child interpreter with no input, its output captured."""
    return subprocess.run([sys.executable, "-m", "cadentia.mcp_server", *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, env=env)


def wait_for_status(path, limit=30.0):
    stop = time.monotonic() + limit
    while not path.exists() and time.monotonic() < stop:
        time.sleep(0.05)
    return path.read_text() if path.exists() else None


def test_serves_the_music_graph_over_stdio(tmp_path, music_graph):
    status = tmp_path / "status"

    async def main():
        params = StdioServerParameters(command=sys.executable,
                                        args=["-c", STATUS_WRAPPER, str(status), sys.executable, "-m",
                                              "cadentia.mcp_server", "--graph", str(music_graph)],
                                        env=dict(os.environ))
        with (tmp_path / "stderr.log").open("w") as errlog:
            async with stdio_client(params, errlog=errlog) as (read, write):
                async with ClientSession(read, write) as session:
                    initialized = await session.initialize()
                    names = {tool.name for tool in (await session.list_tools()).tools}
                    count = await session.call_tool("cypher_query", {"query": "MATCH (n) RETURN count(n) AS n"})
                    source = await session.call_tool("read_source", {"file_path": "g.omb"})
                    return initialized, names, count, source

    initialized, names, count, source = asyncio.run(main())
    assert initialized.server_info.name == "Ombrel (single-graph)"
    assert {"cypher_query", "reload_graph", "ping", "grep", "read_source", "list_source"} <= names
    assert not names & {"explore", "read_code_source"}
    nodes = ombrel.load(str(music_graph)).node_count()
    assert count.content[0].text.startswith(f"1 row(s):\nn\n{nodes}\n")
    assert "no active source root" in source.content[0].text
    assert wait_for_status(status) == "0"


def test_the_console_script_names_the_entry():
    scripts = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["scripts"]
    assert scripts["cadentia-mcp-server"] == "cadentia.mcp_server:main"
