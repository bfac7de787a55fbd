"""One memory budget whatever runs a statement: the agents' server and the ombrel package refuse
what would outgrow it, each in a child process under a 3 GB address-space limit, and keep
answering afterwards."""
import asyncio
import json
import os
import pathlib
import subprocess
import sys
import textwrap

from mcp import ClientSession, StdioServerParameters
from mcp.client.stdio import stdio_client

import _cadentia

WRITER = pathlib.Path(_cadentia.__file__).parent / "write_test_graph"
ADDRESS_SPACE = 3 << 30


def limited(run):
    """Python code that sets the address-space limit, then runs `run` with the arguments after it."""
    return textwrap.dedent(f"""
        import resource, runpy, sys
        resource.setrlimit(resource.RLIMIT_AS, ({ADDRESS_SPACE}, {ADDRESS_SPACE}))
        sys.argv = sys.argv[1:]
    """) + run


LIMITED_MODULE = limited('runpy.run_module(sys.argv[0], run_name="__main__", alter_sys=True)')
LIMITED_SCRIPT = limited('runpy.run_path(sys.argv[0], run_name="__main__")')


def music_graph(base, tracks):
    graph = base / "g.omb"
    subprocess.run([str(WRITER), str(graph), str(base / "root"), str(tracks)], check=True)
    return graph


def test_the_server_refuses_a_product_past_its_budget_and_answers_the_next_query(tmp_path):
    graph = music_graph(tmp_path, 40)
    home = tmp_path / "home"
    home.mkdir()

    async def main():
        params = StdioServerParameters(command=sys.executable,
                                       args=["-c", LIMITED_MODULE, "cadentia.mcp_server", "--graph", str(graph)],
                                       env=dict(os.environ, CADENTIA_HOME=str(home)))
        with (tmp_path / "stderr.log").open("w") as errlog:
            async with stdio_client(params, errlog=errlog) as (read, write):
                async with ClientSession(read, write) as session:
                    await session.initialize()
                    bomb = await session.call_tool(
                        "cypher_query", {"query": "MATCH (a:Track),(b:Track),(c:Track),(d:Track) RETURN a,b,c,d"})
                    count = await session.call_tool("cypher_query",
                                                    {"query": "MATCH (t:Track) RETURN count(t) AS tracks"})
                    return bomb, count

    bomb, count = asyncio.run(main())
    assert bomb.is_error, bomb.content[0].text[:300]
    said = bomb.content[0].text
    assert "its memory budget of" in said, said[:500]
    assert "Narrow the query: add a LIMIT, filter with a WHERE, or return a count instead of the rows." in said
    assert "max_memory_mb" not in said
    assert not count.is_error, count.content[0].text
    assert "40" in count.content[0].text


BOMBS = {
    "string": "RETURN size(reduce(s = 'x', i IN range(1, 40) | s + s)) AS n",
    "list": "RETURN size(reduce(l = [1], i IN range(1, 30) | l + l)) AS n",
    "comprehension": "RETURN size([i IN range(1, 3000) | [j IN range(1, 3000) | "
                     "'" + "x" * 200 + "' + toString(j)]]) AS n",
}

PROBE = textwrap.dedent("""
    import json, sys
    import ombrel
    graph = ombrel.load(sys.argv[1])
    said = {}
    for name, query in json.loads(sys.argv[2]).items():
        try:
            graph.cypher(query)
            said[name] = "answered"
        except ValueError as error:
            said[name] = str(error)
    said["after"] = graph.cypher("MATCH (t:Track) RETURN count(t) AS n").to_dicts()
    print(json.dumps(said))
""")


def test_ombrel_refuses_expression_bombs_with_value_errors(tmp_path):
    graph = music_graph(tmp_path, 8)
    probe = tmp_path / "probe.py"
    probe.write_text(PROBE)
    done = subprocess.run([sys.executable, "-c", LIMITED_SCRIPT, str(probe), str(graph), json.dumps(BOMBS)],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    said = json.loads(done.stdout)
    for name in BOMBS:
        assert "its memory budget of" in said[name], (name, said[name])
        assert "max_memory_mb" not in said[name], (name, said[name])
    assert said["after"] == [{"n": 8}]
