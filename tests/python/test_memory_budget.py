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
from stdio_session import run_session, text_of

WRITER = pathlib.Path(_cadentia.__file__).parent / "write_test_graph"
ADDRESS_SPACE = 3 << 30


def limited(run, address_space=ADDRESS_SPACE):
    """Python code that sets the address-space limit, then runs `run` with the arguments after it."""
    return textwrap.dedent(f"""
        import resource, runpy, sys
        resource.setrlimit(resource.RLIMIT_AS, ({address_space}, {address_space}))
        sys.argv = sys.argv[1:]
    """) + run


LIMITED_MODULE = limited('runpy.run_module(sys.argv[0], run_name="__main__", alter_sys=True)')
LIMITED_SCRIPT = limited('runpy.run_path(sys.argv[0], run_name="__main__")')
LIMITED_PROGRAM = [sys.executable, "-c", limited("import os\nos.execv(sys.argv[0], sys.argv)")]
LIMITED_CLI = limited("from cadentia.cli import main\nmain()")

PRODUCT = "MATCH (a:Track),(b:Track),(c:Track),(d:Track) RETURN a,b,c,d"
# Twelve million rows of a join, refused by the row ceiling before any is made.
CEILING = "UNWIND range(1, 3000) AS x CALL { UNWIND range(1, 4000) AS y RETURN y } RETURN x, y"
# One shared 2 KiB string in a million rows: a small result whose text is 2 GiB.
WIDE_TEXT = "WITH reduce(s = 'x', i IN range(1, 11) | s + s) AS s UNWIND range(1, 1000000) AS i RETURN s"
NARROW = "Narrow the query: add a LIMIT, filter with a WHERE, or return a count instead of the rows."
STORED = ("This tool runs a stored query: narrow it through the tool's arguments where it takes any, or ask for "
          "less with a query of your own (a LIMIT, a WHERE, a count instead of the rows).")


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
                    csv = await session.call_tool("cypher_query", {"query": WIDE_TEXT + " FORMAT CSV"})
                    curated = await session.call_tool("music_curate_playlist", {"brief": {"target_tracks": 5}})
                    bomb = await session.call_tool(
                        "cypher_query", {"query": "MATCH (a:Track),(b:Track),(c:Track),(d:Track) RETURN a,b,c,d"})
                    count = await session.call_tool("cypher_query",
                                                    {"query": "MATCH (t:Track) RETURN count(t) AS tracks"})
                    ceiling = await session.call_tool("cypher_query", {"query": CEILING})
                    return bomb, count, ceiling, csv, curated

    bomb, count, ceiling, csv, curated = asyncio.run(main())
    assert bomb.is_error, bomb.content[0].text[:300]
    said = bomb.content[0].text
    assert "its memory budget of" in said, said[:500]
    assert "Narrow the query: add a LIMIT, filter with a WHERE, or return a count instead of the rows." in said
    assert "max_memory_mb" not in said
    assert not count.is_error, count.content[0].text
    assert "40" in count.content[0].text
    assert ceiling.is_error and text_of(ceiling) == (
        "Cypher execution error: Query materialized 12000000 rows while executing uncorrelated CALL subquery join, "
        "exceeding the safety ceiling of 10000000 rows. " + NARROW)
    assert csv.is_error and "its memory budget of" in text_of(csv), text_of(csv)[:300]
    assert "while executing FORMAT CSV output" in text_of(csv) and text_of(csv).endswith(NARROW)
    # After a refused statement the music tools that project the graph answer from the same graph.
    assert not curated.is_error, text_of(curated)
    assert len(json.loads(text_of(curated))["result"]["curated"]["track_ids"]) == 5


# Under 2 GB each refused statement takes a smaller budget's worth before it is refused.
SMALL_LIMITED_MODULE = limited('runpy.run_module(sys.argv[0], run_name="__main__", alter_sys=True)', 2 << 30)
# Sixteen million sorted rows: refused by the budget after taking much of it.
SORTED = "UNWIND range(1, 4000) AS a UNWIND range(1, 4000) AS b WITH a, b ORDER BY a DESC RETURN count(*) AS n"
SUM = "UNWIND range(1, 2000000) AS i RETURN sum(i) AS s"


def test_refused_statements_leave_later_budgets_whole(tmp_path):
    graph = music_graph(tmp_path, 8)

    async def main():
        params = StdioServerParameters(command=sys.executable,
                                       args=["-c", SMALL_LIMITED_MODULE, "cadentia.mcp_server", "--graph", str(graph)],
                                       env=dict(os.environ))
        with (tmp_path / "stderr.log").open("w") as errlog:
            async with stdio_client(params, errlog=errlog) as (read, write):
                async with ClientSession(read, write) as session:
                    await session.initialize()
                    fresh = await session.call_tool("cypher_query", {"query": SUM})
                    refused = [await session.call_tool("cypher_query", {"query": SORTED}) for _ in range(25)]
                    after = await session.call_tool("cypher_query", {"query": SUM})
                    return fresh, refused, after

    fresh, refused, after = asyncio.run(main())
    budgets = []
    for answer in refused:
        said = text_of(answer)
        assert answer.is_error and "its memory budget of " in said, said[:300]
        budgets.append(int(said.split("its memory budget of ")[1].split(" MiB")[0]))
    # The first statement starts the query workers, whose stacks stay; after that the budget holds.
    assert min(budgets[1:]) >= max(budgets[1:]) * 0.9, budgets
    assert text_of(fresh).startswith("1 row(s):\ns\n2000001000000\n"), text_of(fresh)
    assert text_of(after).split("\n")[:3] == text_of(fresh).split("\n")[:3], text_of(after)[:300]


BOMBS = {
    "text": WIDE_TEXT,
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
    try:
        graph.cypher(sys.argv[3])
    except ValueError as error:
        said["ceiling"] = str(error)
    said["after"] = graph.cypher("MATCH (t:Track) RETURN count(t) AS n").to_dicts()
    print(json.dumps(said))
""")


def probe_said(tmp_path, probe_text, *args):
    """What the script `probe_text` prints as JSON, run under the address-space limit over a
    graph of 8 tracks and then `args`."""
    graph = music_graph(tmp_path, 8)
    probe = tmp_path / "probe.py"
    probe.write_text(probe_text)
    done = subprocess.run([sys.executable, "-c", LIMITED_SCRIPT, str(probe), str(graph), *args],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout)


def test_ombrel_refuses_expression_bombs_with_value_errors(tmp_path):
    said = probe_said(tmp_path, PROBE, json.dumps(BOMBS), CEILING)
    for name in BOMBS:
        assert "its memory budget of" in said[name], (name, said[name])
        assert "max_memory_mb" not in said[name], (name, said[name])
    assert "while executing the result's JSON text" in said["text"], said["text"]
    assert said["ceiling"] == ("Cypher execution error: Query materialized 12000000 rows while executing uncorrelated "
                               "CALL subquery join, exceeding the safety ceiling of 10000000 rows. " + NARROW)
    assert said["after"] == [{"n": 8}]


def graph_server(tmp_path, body, *args):
    """Runs `body` against the graph test server under the address-space limit, serving forty
    Track nodes, with `args` after the graph's statement."""
    return run_session(tmp_path, "ombrel_mcp_test_server", body, launcher=LIMITED_PROGRAM,
                       args=[str(tmp_path / "g.omb"), "UNWIND range(1, 40) AS i CREATE (:Track {n: i})", *args])


def test_the_write_enabled_server_refuses_writes_past_a_budget_and_keeps_its_graph(tmp_path):
    async def body(session, _):
        queries = [
            "CREATE (t:Track {n: 0}) " + WIDE_TEXT + " FORMAT CSV",
            "MATCH (a:Track),(b:Track),(c:Track),(d:Track) SET a.seen = true RETURN a,b,c,d",
            "UNWIND range(1, 3000) AS x CALL { UNWIND range(1, 4000) AS y RETURN y } CREATE (:Extra {y: y})",
            "MATCH (t:Track) WHERE t.seen IS NOT NULL RETURN count(t) AS seen",
            "MATCH (e:Extra) RETURN count(e) AS extra",
            "CREATE (:Track {n: 41})",
            "MATCH (t:Track) RETURN count(t) AS tracks",
        ]
        return [await session.call_tool("cypher_query", {"query": query}) for query in queries]

    (wide, product, ceiling, seen, extra, created, tracks), status, _ = graph_server(tmp_path, body, "--writable")
    # A committed write whose rows are too large to show says so, and that it was applied.
    assert not wide.is_error and text_of(wide).startswith("OK: 1 node(s) created. [engine "), text_of(wide)[:300]
    assert "\nIts rows are not shown: Query " in text_of(wide) and "its memory budget of" in text_of(wide)
    assert "while executing FORMAT CSV output" in text_of(wide)
    assert product.is_error and "its memory budget of" in text_of(product), text_of(product)[:300]
    assert text_of(product).endswith(NARROW) and "max_" not in text_of(product)
    assert ceiling.is_error and text_of(ceiling).endswith("exceeding the safety ceiling of 10000000 rows. " + NARROW)
    assert text_of(seen).startswith("1 row(s):\nseen\n0\n"), text_of(seen)
    assert text_of(extra).startswith("1 row(s):\nextra\n0\n"), text_of(extra)
    assert text_of(created).startswith("OK: 1 node(s) created"), text_of(created)
    assert text_of(tracks).startswith("1 row(s):\ntracks\n42\n"), text_of(tracks)
    assert status == "0"


def test_stored_query_tools_refuse_past_a_budget_with_what_their_caller_can_do(tmp_path):
    manifest = tmp_path / "mcp.yaml"
    manifest.write_text(json.dumps({
        "tools": [{"name": "products", "cypher": PRODUCT, "description": "Every four tracks."},
                  {"name": "count_tracks", "cypher": "MATCH (t:Track) RETURN count(t) AS n",
                   "description": "How many tracks."}],
        "extensions": {"cypher_recipes": {"tracks": {"description": "Track queries.", "queries": {
            "joined": {"description": "Twelve million rows.", "cypher": CEILING,
                       "parameters": {"type": "object", "additionalProperties": False, "required": [],
                                      "properties": {}}}}}}},
    }))

    async def body(session, _):
        products = await session.call_tool("products", {})
        joined = await session.call_tool("run_recipe_query", {"recipe": "tracks", "query": "joined", "variables": {}})
        counted = await session.call_tool("count_tracks", {})
        return products, joined, counted

    (products, joined, counted), status, _ = graph_server(tmp_path, body, str(manifest))
    assert products.is_error and "its memory budget of" in text_of(products), text_of(products)[:300]
    assert text_of(products).endswith(STORED)
    assert joined.is_error and joined.structured_content["code"] == "query_failed"
    assert joined.structured_content["details"]["cause"]["message"].endswith(
        "exceeding the safety ceiling of 10000000 rows. " + STORED)
    assert text_of(counted).startswith("1 row(s):\nn\n40\n"), text_of(counted)
    assert status == "0"


EXPORT = textwrap.dedent("""
    import json, sys
    import _cadentia
    graph, root, out = sys.argv[1:4]
    said = {}
    for name, query in json.loads(sys.argv[4]).items():
        try:
            _cadentia.export_m3u(graph, root, out, cypher=query)
            said[name] = "exported"
        except RuntimeError as error:  # the module's error of a graph it cannot query
            said[name] = str(error)
    print(json.dumps(said))
""")


def test_cadentia_export_refuses_past_a_budget_and_exports_the_next_query(tmp_path):
    graph = music_graph(tmp_path, 40)
    script = tmp_path / "export.py"
    script.write_text(EXPORT)
    queries = {"product": PRODUCT, "ceiling": CEILING, "after": "MATCH (t:Track) RETURN t ORDER BY t.title LIMIT 3"}
    done = subprocess.run([sys.executable, "-c", LIMITED_SCRIPT, str(script), str(graph), str(tmp_path / "root"),
                           str(tmp_path / "out.m3u8"), json.dumps(queries)],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    said = json.loads(done.stdout)
    assert said["product"].startswith("graph error: cypher query failed: Cypher execution error: Query "), said
    assert "its memory budget of" in said["product"] and said["product"].endswith(NARROW)
    assert said["ceiling"] == ("graph error: cypher query failed: Cypher execution error: Query materialized 12000000 "
                               "rows while executing uncorrelated CALL subquery join, exceeding the safety ceiling of "
                               "10000000 rows. " + NARROW)
    assert said["after"] == "exported"
    assert (tmp_path / "out.m3u8").read_text().count("#EXTINF") == 3


def test_the_command_line_refuses_past_a_budget_in_one_line(tmp_path):
    graph = music_graph(tmp_path, 40)
    for query, shown in ((PRODUCT, "its memory budget of"), (CEILING, "exceeding the safety ceiling of 10000000 rows")):
        done = subprocess.run([sys.executable, "-c", LIMITED_CLI, "cadentia", "playlist", str(tmp_path / "root"),
                               str(graph), "--cypher", query, "--out", str(tmp_path / "o.m3u8")],
                              capture_output=True, text=True, timeout=600)
        assert done.returncode == 1, done.stderr[-2000:]
        assert done.stderr.startswith("error: graph error: cypher query failed: Cypher execution error: Query ")
        assert shown in done.stderr
        assert done.stderr.endswith(NARROW + "\n") and done.stderr.count("\n") == 1, done.stderr
    assert not (tmp_path / "o.m3u8").exists()


# What a budget over rows alone let grow past it: each is weighed or charged as it is built.
KEPT_BOMBS = {
    "replace": "RETURN size(reduce(s = 'ab', i IN range(1, 40) | replace(s, 'a', 'aaa'))) AS n",
    "split": "RETURN size(split(reduce(s = 'x', i IN range(1, 26) | s + s), '')) AS n",
    "text_ngrams": "RETURN size(text_ngrams(reduce(s = 'x', i IN range(1, 25) | s + s), 40)) AS n",
    "collect": "MATCH (a:Track),(b:Track),(c:Track),(d:Track) RETURN size(collect([a, b])) AS n",
    "count_distinct": ("MATCH (a:Track),(b:Track),(c:Track),(d:Track) "
                       "RETURN count(DISTINCT [a, b, c, d]) AS n"),
}

PEAK_PROBE = textwrap.dedent("""
    import json, sys
    import ombrel

    def status_kib(field):
        for line in open("/proc/self/status"):
            if line.startswith(field + ":"):
                return int(line.split()[1])

    graph = ombrel.load(sys.argv[1])
    said = {}
    for name, query in json.loads(sys.argv[2]).items():
        with open("/proc/self/clear_refs", "w") as peak:
            peak.write("5")  # the peak starts again from what the process holds now
        before = status_kib("VmRSS")
        try:
            graph.cypher(query)
            said[name] = ["answered", 0]
        except ValueError as error:
            said[name] = [str(error), status_kib("VmHWM") - before]
    said["after"] = graph.cypher("MATCH (t:Track) RETURN count(t) AS n").to_dicts()
    print(json.dumps(said))
""")


def budget_named(text):
    return int(text.split("its memory budget of ")[1].split(" MiB")[0])


def test_ombrel_refuses_kept_value_bombs_within_half_again_their_budget(tmp_path):
    graph = music_graph(tmp_path, 40)
    probe = tmp_path / "probe.py"
    probe.write_text(PEAK_PROBE)
    for address_space in (2 << 30, 3 << 30):
        done = subprocess.run([sys.executable, "-c", limited('runpy.run_path(sys.argv[0], run_name="__main__")',
                                                             address_space),
                               str(probe), str(graph), json.dumps(KEPT_BOMBS)],
                              capture_output=True, text=True, timeout=600)
        assert done.returncode == 0, done.stderr[-2000:]
        said = json.loads(done.stdout)
        for name in KEPT_BOMBS:
            text, peak_kib = said[name]
            assert "its memory budget of" in text, (address_space, name, text)
            assert peak_kib / 1024 <= 1.5 * budget_named(text), (address_space, name, peak_kib, text)
        assert said["after"] == [{"n": 40}]


TEXT_PROBE = textwrap.dedent("""
    import json, sys
    import ombrel
    graph = ombrel.load(sys.argv[1])
    query = "RETURN size('" + "a" * (400 << 20) + "') AS n"
    said = {}
    try:
        graph.cypher(query)
        said["text"] = "answered"
    except ValueError as error:
        said["text"] = str(error)
    del query
    said["after"] = graph.cypher("MATCH (t:Track) RETURN count(t) AS n").to_dicts()
    print(json.dumps(said))
""")


def test_ombrel_refuses_a_query_text_past_its_budget_before_preparing_it(tmp_path):
    said = probe_said(tmp_path, TEXT_PROBE)
    assert "while executing the query text, exceeding its memory budget of" in said["text"], said["text"][:300]
    assert said["after"] == [{"n": 8}]


# Runs a command and says its peak resident size in KiB as the last line of its standard error.
PEAK_OF = textwrap.dedent("""
    import os, subprocess, sys
    child = subprocess.Popen(sys.argv[1:])
    _, status, usage = os.wait4(child.pid, 0)
    sys.stderr.write(f"peak {usage.ru_maxrss}\\n")
    sys.exit(os.waitstatus_to_exitcode(status))
""")


def test_the_command_line_refuses_kept_value_bombs_within_half_again_their_budget(tmp_path):
    graph = music_graph(tmp_path, 40)

    def playlist(query):
        done = subprocess.run([sys.executable, "-c", PEAK_OF, sys.executable, "-c", LIMITED_CLI, "cadentia",
                               "playlist", str(tmp_path / "root"), str(graph), "--cypher", query, "--out",
                               str(tmp_path / "o.m3u8")],
                              capture_output=True, text=True, timeout=600)
        said, peak = done.stderr.rsplit("peak ", 1)
        return done.returncode, said, int(peak)

    status, _, resting_kib = playlist("MATCH (t:Track) RETURN t LIMIT 1")
    assert status == 0
    for name, query in KEPT_BOMBS.items():
        status, said, peak_kib = playlist(query)
        assert status == 1 and said.startswith("error: graph error: cypher query failed: "), (name, said)
        assert "its memory budget of" in said and said.endswith(NARROW + "\n"), (name, said)
        assert (peak_kib - resting_kib) / 1024 <= 1.5 * budget_named(said), (name, peak_kib, resting_kib, said)
