import glob
import math
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

import _cadentia
import ombrel
from test_scan import run_cli

# title, artist, album, tone frequency
TRACKS = [
    ("Amber Field", "Aurora Lines", "Daybreak", 262),
    ("Blue Hour", "Aurora Lines", "Daybreak", 294),
    ("Copper Sky", "Velvet Grid", "Afterhours", 330),
    ("Drift", "Velvet Grid", "Afterhours", 349),
    ("Ember Road", "Quiet Harbour", "Shorelines", 392),
]
TITLES = sorted(title for title, _, _, _ in TRACKS)
TITLE_QUERY = "MATCH (t:Track) RETURN t.title AS title ORDER BY title"


def write_tagged_tone(path, title, artist, album, frequency):
    path.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(
        ["ffmpeg", "-v", "quiet", "-y", "-f", "lavfi", "-i", f"sine=frequency={frequency}:duration=4",
         "-ac", "2", "-ar", "44100", "-b:a", "128k", "-metadata", f"title={title}", "-metadata",
         f"artist={artist}", "-metadata", f"album={album}", str(path)],
        check=True,
    )


@pytest.fixture(scope="module")
def library(tmp_path_factory):
    """Five tagged tones, scanned without enrichment, under a Cadentia home of their own."""
    if shutil.which("ffmpeg") is None:
        pytest.skip("ffmpeg is needed to make the test library")
    base = tmp_path_factory.mktemp("query")
    root = base / "music"
    for title, artist, album, frequency in TRACKS:
        write_tagged_tone(root / artist / album / f"{title}.mp3", title, artist, album, frequency)
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("CADENTIA_HOME", str(base / "home"))
        patch.delenv("LASTFM_API_KEY", raising=False)
        done = run_cli("scan", str(root), "--no-enrich")
        assert done.returncode == 0, done.stderr
        yield root


@pytest.fixture(scope="module")
def graph_file(library):
    out = library.parent / "music.omb"
    done = run_cli("build", str(library), str(out))
    assert done.returncode == 0, done.stderr
    return out


@pytest.fixture(scope="module")
def graph(graph_file):
    return ombrel.load(graph_file)


def titles(result):
    return [row["title"] for row in result.to_dicts()]


def test_basics_the_counts_stay_and_the_titles_come_back_in_order(graph):
    assert graph.node_count("Track") == len(TRACKS)
    assert {"Track", "Artist", "Album"} <= set(graph.node_types)
    assert repr(graph) == f"KnowledgeGraph({graph.node_count()} nodes, {graph.relationship_count()} relationships)"
    counted = graph.cypher("MATCH (n) RETURN count(n) AS nodes")
    assert counted.rows == [[graph.node_count()]]
    result = graph.cypher(TITLE_QUERY)
    assert isinstance(result, ombrel.QueryResult)
    assert result.columns == ["title"]
    assert len(result) == graph.node_count("Track")
    assert result.to_dicts() == [{"title": title} for title in TITLES]
    assert result.rows == [[title] for title in TITLES]


def test_basics_the_counts_by_type_are_the_ones_cypher_counts(graph):
    nodes = dict(graph.cypher("MATCH (n) RETURN head(labels(n)) AS type, count(*) AS n").rows)
    relationships = dict(graph.cypher("MATCH ()-[r]->() RETURN type(r) AS type, count(*) AS n").rows)
    assert len(nodes) >= 3 and len(relationships) >= 3
    assert graph.node_counts() == nodes
    assert graph.relationship_counts() == relationships
    for node_type, count in nodes.items():
        assert graph.cypher(f"MATCH (n:`{node_type}`) RETURN count(n)").rows == [[count]]
    assert graph.relationship_count() == graph.cypher("MATCH ()-[r]->() RETURN count(r)").rows[0][0]


def test_basics_nodes_and_relationships_arrive_in_their_json_form(graph):
    node = graph.cypher("MATCH (t:Track) WHERE t.title = 'Drift' RETURN t").to_dicts()
    assert len(node) == 1
    track = node[0]["t"]
    assert sorted(track) == ["id", "labels", "properties"]
    assert "Track" in track["labels"]
    assert track["properties"]["title"] == "Drift"
    rel = graph.cypher("MATCH (t:Track)-[r]->() WHERE t.title = 'Drift' RETURN r LIMIT 1").rows
    assert sorted(rel[0][0]) == ["end", "id", "properties", "start", "type"]


def test_basics_the_value_kinds_round_trip(graph):
    result = graph.cypher("RETURN 1 AS a, 'x' AS b, null AS c, [1.5, true] AS d, {k: -2} AS e, 0.0/0.0 AS f")
    assert result.columns == ["a", "b", "c", "d", "e", "f"]
    assert result.rows == [[1, "x", None, [1.5, True], {"k": -2}, None]]
    assert result.to_dicts() == [{"a": 1, "b": "x", "c": None, "d": [1.5, True], "e": {"k": -2}, "f": None}]


def test_basics_a_query_without_rows_keeps_its_columns(graph):
    result = graph.cypher("MATCH (t:Track) WHERE t.title = 'none such' RETURN t.title AS title, t.bpm AS bpm")
    assert result.columns == ["title", "bpm"]
    assert result.rows == [] and result.to_dicts() == [] and len(result) == 0


def test_basics_to_dicts_lets_the_later_of_two_same_named_columns_win():
    result = ombrel.QueryResult(["a", "b", "a"], [[1, 2, 3]])
    assert result.to_dicts() == [{"a": 3, "b": 2}]


def test_basics_a_result_outlives_its_graph(graph_file):
    result = ombrel.load(graph_file).cypher(TITLE_QUERY)
    assert titles(result) == TITLES


def test_params_select_and_none_is_no_parameters(graph):
    query = "MATCH (t:Track) WHERE t.title = $t RETURN t.title AS title"
    assert graph.cypher(query, {"t": "Blue Hour"}).rows == [["Blue Hour"]]
    assert graph.cypher(query, params={"t": "none such"}).rows == []
    assert graph.cypher("RETURN $xs AS xs", {"xs": [1, "two", None, {"k": 2.5}]}).rows == [
        [[1, "two", None, {"k": 2.5}]]
    ]
    assert graph.cypher(TITLE_QUERY, None).rows == graph.cypher(TITLE_QUERY).rows


def test_params_the_engine_refuses_are_value_errors_with_its_text(graph):
    deep = []
    for _ in range(130):
        deep = [deep]
    cases = [
        ({"n": 2**63}, "Query parameter $.n integer is outside the signed 64-bit range"),
        ({"n": deep}, "Query parameter $.n" + "[0]" * 128 + " nests lists and maps deeper than 128 levels"),
    ]
    for params, message in cases:
        with pytest.raises(ValueError) as raised:
            graph.cypher("RETURN $n AS n", params)
        assert str(raised.value) == message


def test_params_of_the_wrong_python_type_are_type_errors(graph):
    cases = [
        ({"text": 5}, "text"),
        ({"text": TITLE_QUERY, "params": [1]}, "params"),
        ({"text": TITLE_QUERY, "params": "t"}, "params"),
        ({"text": TITLE_QUERY, "params": {1: "x"}}, "params keys must be str"),
        ({"text": TITLE_QUERY, "params": {"t": {1, 2}}}, "not JSON serializable"),
    ]
    for arguments, needle in cases:
        with pytest.raises(TypeError, match=needle):
            graph.cypher(**arguments)


def test_params_not_a_number_is_refused_before_the_engine(graph):
    for value in (math.nan, math.inf):
        with pytest.raises(ValueError, match="Out of range float values are not JSON compliant"):
            graph.cypher("RETURN $x AS x", {"x": value})


READ_ONLY = (
    "execute_read called with a mutation query (CREATE/SET/DELETE/REMOVE/MERGE, CREATE INDEX/DROP INDEX) — use "
    "execute_mut against a mutable graph view"
)


def test_errors_are_value_errors_and_change_nothing(graph):
    cases = [
        (
            "MATCH (t:Track RETURN t",
            "Cypher syntax error at line 1, col 7: Unclosed parenthesis in MATCH pattern: "
            "this '(' has no ')' before RETURN",
        ),
        ("RETURN no_such_function(1) AS x", "Cypher execution error: Unknown function: no_such_function"),
        ("CREATE (n:X) RETURN n", READ_ONLY),
        ("MATCH (t:Track) SET t.title = 'x'", READ_ONLY),
        ("MATCH (t:Track) DETACH DELETE t", READ_ONLY),
        ("MATCH (t:Track) REMOVE t.title", READ_ONLY),
        ("MERGE (n:Track {title: 'Amber Field'}) RETURN n", READ_ONLY),
        ("CREATE INDEX FOR (t:Track) ON (t.title)", READ_ONLY),
        ("CALL db.cdc.enable()", READ_ONLY),
    ]
    for query, message in cases:
        with pytest.raises(ValueError) as raised:
            graph.cypher(query)
        assert str(raised.value).startswith(message), (query, str(raised.value))
        if message == READ_ONLY:
            assert str(raised.value) == READ_ONLY
        assert graph.cypher("MATCH (t:Track) RETURN count(t) AS n").rows == [[len(TRACKS)]], query
        assert titles(graph.cypher(TITLE_QUERY)) == TITLES, query
    assert graph.cypher("MATCH (n:X) RETURN count(n) AS n").rows == [[0]]


def test_deep_values_come_back_to_the_bound_and_past_it_are_refused(graph):
    for depth in (1000, 2000):
        rows = graph.cypher(f"RETURN reduce(l = [], i IN range(1, {depth - 1}) | [l]) AS l").rows
        value, levels = rows[0][0], 1
        while value:
            assert len(value) == 1
            value, levels = value[0], levels + 1
        assert levels == depth
    refusal = "Cypher execution error: a list or map may nest at most 2000 levels deep, and this one would nest 2001"
    for query in (
        "RETURN reduce(l = [], i IN range(1, 100000) | [l]) AS l",
        "RETURN toString(reduce(m = {}, i IN range(1, 100000) | {a: m})) AS t",
    ):
        with pytest.raises(ValueError) as raised:
            graph.cypher(query)
        assert str(raised.value) == refusal
        assert titles(graph.cypher(TITLE_QUERY)) == TITLES


def test_basics_a_query_leaves_the_garbage_collector_as_it_found_it(graph):
    import gc

    query = "UNWIND range(1, 3000) AS i RETURN i, [i, {n: i}] AS nested"
    was_enabled = gc.isenabled()
    try:
        for enabled in (True, False, True):
            gc.enable() if enabled else gc.disable()
            rows = graph.cypher(query).rows
            assert gc.isenabled() == enabled
            assert rows[-1] == [3000, [3000, {"n": 3000}]] and len(rows) == 3000
            with pytest.raises(ValueError):
                graph.cypher("RETURN reduce(l = [], i IN range(1, 100000) | [l]) AS l")
            assert gc.isenabled() == enabled
    finally:
        gc.enable() if was_enabled else gc.disable()


def test_errors_explain_of_a_writing_statement_gives_its_plan(graph):
    plan = graph.cypher("EXPLAIN MATCH (t:Track) SET t.title = 'x'")
    assert plan.columns and len(plan) > 0
    assert titles(graph.cypher(TITLE_QUERY)) == TITLES


def test_handoff_a_built_graph_answers_after_its_file_is_gone(library, tmp_path, monkeypatch):
    monkeypatch.setenv("CADENTIA_HOME", str(library.parent / "home"))
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    built = _cadentia.build(library)
    assert glob.glob(str(tmp_path / "cadentia-*.omb")) == []
    assert titles(built.cypher(TITLE_QUERY)) == TITLES


def test_threads_query_one_graph_at_once(graph):
    results = [None] * 4
    start = threading.Barrier(len(results))

    def query(slot):
        start.wait()
        results[slot] = graph.cypher(TITLE_QUERY).rows

    workers = [threading.Thread(target=query, args=(slot,)) for slot in range(len(results))]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert results == [[[title] for title in TITLES]] * len(results)


def test_threads_run_python_while_a_long_query_runs(graph):
    """The worker reads the main thread's count just before and just after its query. With a
    switch interval far longer than the query, the main thread can only take the interpreter
    lock during the query if the query released it."""
    ticks = 0
    seen = {}
    finished = threading.Event()

    def long_query():
        seen["before"] = ticks
        seen["rows"] = graph.cypher("UNWIND range(1, 1000000) AS x WITH x WHERE x % 7 = 0 RETURN count(*) AS n").rows
        seen["after"] = ticks
        finished.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(60)
    try:
        worker = threading.Thread(target=long_query)
        worker.start()
        while not finished.is_set():
            ticks += 1
            time.sleep(0.0001)
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert seen["rows"] == [[142_857]]
    assert seen["after"] > seen["before"]


# An aggregate other than count(*) over a product of six patterns: billions of rows.
PRODUCT_AGGREGATE = "MATCH (a), (b), (c), (d), (e), (f) RETURN sum(coalesce(a.bpm, 1)) AS s"


def child_env():
    return {**os.environ, "PYTHONPATH": os.pathsep.join(os.path.abspath(p) for p in sys.path if p)}


def run_python(code, *args, timeout=120):
    """Runs `code` in a fresh interpreter with these modules, `args` as its arguments."""
    return subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True, text=True,
                          env=child_env(), timeout=timeout)


# Queries that run for minutes on the test graph, each through loops of its own.
LONG_QUERIES = {
    "a product of patterns": PRODUCT_AGGREGATE,
    "variable-length paths": "MATCH p = (a)-[*1..14]-(b) RETURN count(p) AS n",
}


@pytest.mark.parametrize("query", LONG_QUERIES.values(), ids=LONG_QUERIES.keys())
def test_interrupt_ctrl_c_stops_a_long_query_with_keyboard_interrupt(graph_file, query):
    """SIGALRM every 0.1 s stands for signals a user sends while the query runs: its handler
    returns twice, then raises KeyboardInterrupt as Ctrl-C does. The query runs on through the two
    that returned and gives way to the third, so the handlers ran while it ran; the graph then
    answers the next query."""
    code = (
        "import signal, sys, ombrel\n"
        "graph = ombrel.load(sys.argv[1])\n"
        "calls = []\n"
        "def handler(signum, frame):\n"
        "    calls.append(signum)\n"
        "    if len(calls) == 3:\n"
        "        signal.setitimer(signal.ITIMER_REAL, 0)\n"
        "        signal.default_int_handler(signum, frame)\n"
        "signal.signal(signal.SIGALRM, handler)\n"
        "signal.setitimer(signal.ITIMER_REAL, 0.1, 0.1)\n"
        "try:\n"
        "    graph.cypher(sys.argv[2])\n"
        "    print('answered')\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted at call', len(calls))\n"
        "print(graph.cypher('MATCH (t:Track) RETURN count(t) AS n').rows)\n"
    )
    done = run_python(code, graph_file, query)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"interrupted at call 3\n[[{len(TRACKS)}]]\n"


def test_threads_a_query_on_the_main_thread_starts_no_thread_of_its_own(graph_file):
    """Run as an unprivileged user allowed no further thread, where a query that waited on a
    thread of its own could not start it: the query answers all the same."""
    code = (
        "import os, resource, sys, threading, ombrel\n"
        "graph = ombrel.load(sys.argv[1])\n"
        "graph.cypher('RETURN 1 AS one')\n"
        "resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))\n"
        "os.setgid(65534)\n"
        "os.setuid(65534)\n"
        "try:\n"
        "    threading.Thread(target=print).start()\n"
        "    print('a thread started')\n"
        "except RuntimeError:\n"
        "    print(graph.cypher('MATCH (t:Track) RETURN count(t) AS n').rows)\n"
    )
    done = run_python(code, graph_file)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"[[{len(TRACKS)}]]\n"


def test_interrupt_ctrl_c_ends_the_command_line_query_with_status_130(library, graph_file, tmp_path):
    code = "import sys, _cadentia; sys.exit(_cadentia._run_cli(sys.argv[1:]))"
    child = subprocess.Popen(
        [sys.executable, "-c", code, "playlist", str(library), str(graph_file), "--cypher", PRODUCT_AGGREGATE,
         "--out", str(tmp_path / "never.m3u8")],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=child_env())
    with pytest.raises(subprocess.TimeoutExpired):
        child.wait(timeout=2)  # the query is still running
    child.send_signal(signal.SIGINT)
    child.wait(timeout=60)
    assert child.returncode == 130, child.stderr.read()
    assert not (tmp_path / "never.m3u8").exists()


def test_params_too_large_for_the_budget_are_refused_before_they_are_built(graph_file):
    code = (
        "import resource, sys, ombrel\n"
        "graph = ombrel.load(sys.argv[1])\n"
        "resource.setrlimit(resource.RLIMIT_AS, (3 << 30, resource.RLIM_INFINITY))\n"
        "for params in ({'xs': list(range(20_000_000))}, {'s': 'x' * (300 << 20)}):\n"
        "    try:\n"
        "        graph.cypher('RETURN size($xs) AS n' if 'xs' in params else 'RETURN size($s) AS n', params)\n"
        "        print('answered')\n"
        "    except ValueError as refused:\n"
        "        print(str(refused).split(' MiB')[0])\n"
        "print(graph.cypher('MATCH (t:Track) RETURN count(t) AS n').rows)\n"
    )
    done = run_python(code, graph_file, timeout=300)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("Query used more than ") or lines[0].startswith("Query ran out of memory"), lines
    assert lines[-1] == f"[[{len(TRACKS)}]]"


def test_version_and_names():
    assert ombrel.__version__ == "0.18.0"
    assert {"QueryResult", "KnowledgeGraph", "load", "__version__"} <= set(ombrel.__all__)
