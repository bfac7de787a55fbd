"""Skills as an agent meets them: the real `python -m cadentia.mcp_server --graph g.omb` with a
manifest beside the graph, driven by the independent `mcp` client over stdio, listing and getting
prompts and reading the hints written into the tool descriptions."""
import asyncio
import os
import pathlib
import subprocess
import sys

from mcp import ClientSession, StdioServerParameters
from mcp.client.stdio import stdio_client

import _cadentia
from stdio_session import run_session

BUILT = pathlib.Path(_cadentia.__file__).parent
ALWAYS = {"cypher_query", "graph_overview", "grep", "read_source", "list_source"}
CODE_SKILLS = {"read_code_source", "explore", "code_graph_analysis", "code_graph_views"}
SUPPRESSED = "skill suppressed by applies_when predicates"


def graph_dir(tmp_path, writer, manifest, *writer_args):
    """A graph `g.omb` written by `writer` in `tmp_path`, with `manifest` beside it as `g_mcp.yaml`."""
    graph = tmp_path / "g.omb"
    subprocess.run([str(BUILT / writer), str(graph), *writer_args], check=True)
    (tmp_path / "g_mcp.yaml").write_text(manifest)
    return graph


def serve(tmp_path, graph, body):
    """`body(session)` in a session of the server on `graph` at info level; its value and the log."""
    log = tmp_path / "stderr.log"

    async def main():
        params = StdioServerParameters(command=sys.executable, args=["-m", "cadentia.mcp_server", "--graph", str(graph)],
                                       env=dict(os.environ, VIREO_LOG="info"))
        with log.open("w") as errlog:
            async with stdio_client(params, errlog=errlog) as (read, write):
                async with ClientSession(read, write) as session:
                    await session.initialize()
                    return await body(session)

    value = asyncio.run(main())
    return value, log.read_text()


def test_a_code_graph_serves_its_skills_as_prompts_with_hints(tmp_path):
    graph = graph_dir(tmp_path, "write_code_graph", "skills: true\n")
    (tmp_path / "g_mcp.skills").mkdir()
    (tmp_path / "g_mcp.skills" / "grep.md").write_text(
        "---\nname: grep\ndescription: The house way to grep.\n---\n# House grep\n\nSearch the house way.\n")

    async def body(session):
        prompts = {prompt.name: prompt for prompt in (await session.list_prompts()).prompts}
        cypher = await session.get_prompt("cypher_query")
        tools = {tool.name: tool.description for tool in (await session.list_tools()).tools}
        return prompts, cypher, tools

    (prompts, cypher, tools), log = serve(tmp_path, graph, body)
    assert set(prompts) == ALWAYS | CODE_SKILLS
    assert prompts["grep"].description == "The house way to grep."
    assert not prompts["cypher_query"].arguments
    assert prompts["graph_overview"].description.startswith("Read the active graph's schema")
    [message] = cypher.messages
    assert message.content.text.startswith("# `cypher_query` methodology\n\n## Overview\n")
    blocks = [tools["cypher_query"].find(f"<!-- mcp-skill:{name} -->")
              for name in ("code_graph_analysis", "code_graph_views", "cypher_query")]
    assert -1 not in blocks and blocks == sorted(blocks)
    assert "<!-- mcp-skill:grep -->\n\n## When to use\n\nThe house way to grep.\n\n## Methodology\n\n# House grep" \
        in tools["grep"]
    assert "<!-- mcp-skill:read_code_source -->" in tools["read_code_source"]
    assert 'skill resolved across multiple layers skill=grep candidates=["bundled", "project"] winner=project' in log
    assert f"{SUPPRESSED} skill=save_graph" in log


def test_a_music_graph_suppresses_the_code_graph_skills(tmp_path):
    graph = graph_dir(tmp_path, "write_test_graph", "skills: true\n", str(tmp_path / "root"), "8")

    async def body(session, _):
        return {prompt.name for prompt in (await session.list_prompts()).prompts}

    prompts, _, log = run_session(tmp_path, "workspace_boot_test_server", body, args=["--graph", str(graph)])
    assert prompts == ALWAYS
    for name in CODE_SKILLS:
        assert f'{SUPPRESSED} skill={name} suppressed_by=["graph_has_node_type: [\\"Function\\", \\"Class\\"]"]' in log


def test_a_missing_skill_pack_ends_the_boot(tmp_path):
    graph = graph_dir(tmp_path, "write_code_graph", "skills: [true, packs/missing]\n")
    done = subprocess.run([sys.executable, "-m", "cadentia.mcp_server", "--graph", str(graph)], capture_output=True,
                          text=True, stdin=subprocess.DEVNULL)
    assert done.returncode != 0
    assert (f'skill path "packs/missing" (resolved to {tmp_path}/packs/missing) does not exist or is not a directory. '
            f"Declared by `skills:` in {tmp_path}/g_mcp.yaml. Create the directory, or drop the entry") in done.stderr


def test_a_local_workspace_without_a_graph_at_boot_suppresses_the_graph_gated_skills(tmp_path, monkeypatch):
    monkeypatch.setenv("VIREO_LOG", "info")
    graph = graph_dir(tmp_path, "write_code_graph", "")
    (tmp_path / "songs").mkdir()
    (tmp_path / "g_mcp.yaml").write_text("skills: true\nworkspace:\n  kind: local\n  root: songs\n")

    async def body(session, _):
        return {prompt.name for prompt in (await session.list_prompts()).prompts}

    prompts, _, log = run_session(tmp_path, "workspace_boot_test_server", body, args=["--graph", str(graph)])
    assert prompts == ALWAYS
    for name in CODE_SKILLS:
        assert f"{SUPPRESSED} skill={name} " in log
