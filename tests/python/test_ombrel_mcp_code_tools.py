"""The code-graph tools read_code_source and explore as an agent meets them: a server over stdio,
driven by the independent `mcp` client, on a music graph (where both are hidden) and on a small
code graph (where both are listed with their hand-written schemas and answer as plain text)."""
import asyncio
import importlib.util
import json
import os
import pathlib
import subprocess
import sys

import jsonschema
import pytest
from mcp import ClientSession, StdioServerParameters
from mcp.client.stdio import stdio_client

import _cadentia
from stdio_session import run_session, text_of

BUILT = pathlib.Path(_cadentia.__file__).parent
SCHEMAS = pathlib.Path(__file__).resolve().parents[1] / "data" / "ombrel_mcp" / "schemas"
CODE_TOOLS = ("explore", "read_code_source")
SHAPES = "class Circle(Shape):\n    \"\"\"A round shape.\"\"\"\n    radius = 1\n\nclass Square(Shape):\n    side = 1\n"


def music_graph(tmp_path):
    """A music graph of 16 tracks, written as a build writes it."""
    path = tmp_path / "music.omb"
    subprocess.run([str(BUILT / "write_test_graph"), str(path), str(tmp_path), "16"], check=True)
    return path


def code_graph(tmp_path):
    """The two-Class code graph, with the source file its nodes point into under `src/`."""
    path = tmp_path / "code.omb"
    subprocess.run([str(BUILT / "write_code_graph"), str(path)], check=True)
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "shapes.py").write_text(SHAPES)
    return path


async def listed_tools(session, _):
    return {tool.name: tool for tool in (await session.list_tools()).tools}


def serve(tmp_path, graph, body):
    return run_session(tmp_path, "code_tools_test_server", body, args=[str(graph), str(tmp_path / "src")])


def assert_listed_with_schemas(tools):
    for name in CODE_TOOLS:
        golden = json.loads((SCHEMAS / f"{name}.json").read_text())
        jsonschema.Draft202012Validator.check_schema(golden)
        assert tools[name].input_schema == golden
        assert "$schema" not in tools[name].input_schema and "title" not in tools[name].input_schema


def test_a_music_graph_hides_the_code_tools(tmp_path):
    tools, status, _ = serve(tmp_path, music_graph(tmp_path), listed_tools)
    assert "cypher_query" in tools
    assert not set(CODE_TOOLS) & set(tools)
    assert status == "0"


def test_a_code_graph_lists_and_answers_with_the_code_tools(tmp_path):
    async def body(session, initialized):
        tools = await listed_tools(session, initialized)
        read = await session.call_tool("read_code_source", {"qualified_name": "Circle"})
        missing = await session.call_tool("read_code_source", {})
        report = await session.call_tool("explore", {"query": "circle", "max_depth": 0})
        return tools, read, missing, report

    (tools, read, missing, report), status, _ = serve(tmp_path, code_graph(tmp_path), body)
    assert_listed_with_schemas(tools)
    assert not read.is_error and not missing.is_error and not report.is_error
    assert text_of(read) == ("// Circle (shapes.py:1-3)\nshapes.py  (lines 1-3 of 6)\n"
                             "class Circle(Shape):\n    \"\"\"A round shape.\"\"\"\n    radius = 1")
    assert text_of(missing) == "read_code_source: missing required argument `qualified_name`."
    assert text_of(report) == (
        "## Query\n\n`circle`\n\n## Entry points (1)\n\n1. **Class `shapes::Circle`** — `shapes.py:1-3`\n"
        "   signature: `class Circle(Shape)`\n\n## Source\n\n### `shapes.py`\n\n<!-- shapes::Circle -->\n```\n"
        "    1  class Circle(Shape):\n    2      \"\"\"A round shape.\"\"\"\n    3      radius = 1\n```\n\n")
    assert status == "0"


def boot_tools(tmp_path, graph):
    """The tools `python -m cadentia.mcp_server --graph GRAPH` lists to the `mcp` client."""
    async def main():
        params = StdioServerParameters(command=sys.executable, args=["-m", "cadentia.mcp_server", "--graph", str(graph)],
                                        env=dict(os.environ), cwd=str(tmp_path))
        with (tmp_path / "boot.log").open("w") as errlog:
            async with stdio_client(params, errlog=errlog) as (read, write):
                async with ClientSession(read, write) as session:
                    await session.initialize()
                    return await listed_tools(session, None)

    return asyncio.run(main())


@pytest.mark.skipif(importlib.util.find_spec("cadentia.mcp_server") is None,
                    reason="the graph server's Python entry is not part of this build")
def test_the_boot_lists_the_code_tools_for_code_graphs_only(tmp_path):
    music = tmp_path / "music"
    music.mkdir()
    assert not set(CODE_TOOLS) & set(boot_tools(music, music_graph(music)))
    code = tmp_path / "code"
    code.mkdir()
    assert_listed_with_schemas(boot_tools(code, code_graph(code)))
