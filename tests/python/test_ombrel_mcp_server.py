"""The `cadentia-mcp-server` command as an agent and a shell meet it: `python -m
cadentia.mcp_server` over stdio under the independent `mcp` client, and its refusals in child
interpreters."""
import asyncio
import contextlib
import ctypes
import os
import pathlib
import re
import shutil
import subprocess
import sys
import threading
import time
import tomllib

import pytest
from mcp import ClientSession, StdioServerParameters
from mcp.client.stdio import stdio_client
from mcp.shared.exceptions import MCPError

import _cadentia
import ombrel
from stdio_session import run_session, server_program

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


@contextlib.asynccontextmanager
async def mcp_session(args, errlog_path):
    """A client session with a child interpreter run with `args`, its error output written to `errlog_path`."""
    params = StdioServerParameters(command=sys.executable, args=args, env=dict(os.environ))
    with errlog_path.open("w") as errlog:
        async with stdio_client(params, errlog=errlog) as (read, write):
            async with ClientSession(read, write) as session:
                yield session


def wait_for_status(path, limit=30.0):
    stop = time.monotonic() + limit
    while not path.exists() and time.monotonic() < stop:
        time.sleep(0.05)
    return path.read_text() if path.exists() else None


def test_serves_the_music_graph_over_stdio(tmp_path, music_graph):
    status = tmp_path / "status"

    async def main():
        args = ["-c", STATUS_WRAPPER, str(status), sys.executable, "-m", "cadentia.mcp_server", "--graph",
                str(music_graph)]
        async with mcp_session(args, tmp_path / "stderr.log") as session:
            initialized = await session.initialize()
            names = {tool.name for tool in (await session.list_tools()).tools}
            count = await session.call_tool("cypher_query", {"query": "MATCH (n) RETURN count(n) AS n"})
            source = await session.call_tool("read_source", {"file_path": "g.omb"})
            return initialized, names, count, source

    initialized, names, count, source = asyncio.run(main())
    assert initialized.server_info.name == "Ombrel (single-graph)"
    assert {"cypher_query", "graph_overview", "reload_graph", "ping", "grep", "read_source", "list_source"} <= names
    assert not names & {"explore", "read_code_source"}
    nodes = ombrel.load(str(music_graph)).node_count()
    assert count.content[0].text.startswith(f"1 row(s):\nn\n{nodes}\n")
    assert "no active source root" in source.content[0].text
    assert wait_for_status(status) == "0"


def test_the_console_script_names_the_entry():
    scripts = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["scripts"]
    assert scripts["cadentia-mcp-server"] == "cadentia.mcp_server:main"


READ_ONLY_REFUSAL = (
    "cadentia-mcp-server is intentionally read-only; --writable is unsupported. `extensions.writable: true` in the "
    "manifest says the same thing and is equally inert here — this build pins the server read-only")


@pytest.mark.parametrize("args, message", [
    ([], "cadentia-mcp-server requires static --graph <music.omb> mode"),
    (["--parallel", "--graph"], "cadentia-mcp-server: --graph requires a path"),
    (["--graph="], "cadentia-mcp-server: --graph requires a path"),
    (["--graph={graph}", "--graph={graph}"], "cadentia-mcp-server accepts exactly one --graph argument"),
    (["--graph=/missing/a.omb", "--graph=/missing/b.omb"], "cadentia-mcp-server accepts exactly one --graph argument"),
    (["--graph", "{graph}", "--writable"], READ_ONLY_REFUSAL),
    (["--writable", "--graph", "/missing/a.omb"], READ_ONLY_REFUSAL),
    (["--graph", "{graph}", "--writable=true"], READ_ONLY_REFUSAL),
    (["--graph={graph}", "--writable=false"], READ_ONLY_REFUSAL),
    (["--graph", "/missing/a.omb"], "no music graph at /missing/a.omb: No such file or directory — run `cadentia build` "
                                    "to write it, or pass the graph it wrote with --graph <path>"),
    (["--graph", "/missing/a.omb", "--selftest"], "no music graph at /missing/a.omb: No such file or directory — run "
                                                  "`cadentia build` to write it, or pass the graph it wrote with "
                                                  "--graph <path>"),
])
def test_refused_arguments_give_one_config_error_line(music_graph, args, message):
    done = run_server(*(arg.format(graph=music_graph) for arg in args))
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == f"cadentia-mcp-server: config error: {message}\n"


HELPED_OPTIONS = {"--graph", "--storage", "--lease-label", "--parallel", "--selftest", "--selftest-path",
                  "--mcp-config", "--name", "--stale-after-days"}


def test_help_offers_only_what_the_music_server_accepts(music_graph):
    done = run_server("--help")
    assert done.returncode == 0, done.stderr
    assert set(re.findall(r"^\s+(--[a-z-]+)", done.stdout, re.MULTILINE)) == HELPED_OPTIONS
    # Every option is described: its line, or the line after it, carries words beside its value name.
    described = set(re.findall(r"^\s+(--[a-z-]+)(?: [A-Z_]+(?:=\S+)?)?(?: +[A-Za-z(`]|\n {20,}\S)", done.stdout,
                               re.MULTILINE))
    assert described == HELPED_OPTIONS, done.stdout
    assert "writable" not in done.stdout and "created" not in done.stdout


@pytest.mark.parametrize("option", ["--source-root", "--workspace", "--watch", "--write-scope"])
def test_options_of_other_servers_are_refused_in_every_spelling(music_graph, option):
    for spelling in ([option, str(music_graph.parent)], [f"{option}={music_graph.parent}"]):
        done = run_server("--graph", str(music_graph), *spelling)
        assert (done.returncode, done.stdout) == (2, ""), spelling
        assert "not expected" in done.stderr and "Usage: cadentia-mcp-server [OPTIONS]" in done.stderr


@pytest.mark.parametrize("args", [["--graph", "{graph}", "--bogus"], ["--version"], ["-V"]])
def test_usage_errors_return_2_with_the_usage(music_graph, args):
    done = run_server(*(arg.format(graph=music_graph) for arg in args))
    assert (done.returncode, done.stdout) == (2, "")
    assert "Usage: cadentia-mcp-server [OPTIONS]" in done.stderr


SELFTEST_HEADER = ("cadentia-mcp-server --selftest  (mode: single-graph)\n"
                   "  spawning child server for a live MCP handshake …\n\n")
GITHUB_WARN = ("  – github tools: none registered (needs `builtins.github: true` in the manifest, then a reachable "
               "GITHUB_TOKEN)\n")


def selftest_report(stdout):
    """The check lines and the verdict after the header."""
    assert stdout.startswith(SELFTEST_HEADER)
    return stdout[len(SELFTEST_HEADER):].splitlines()


def test_selftest_checks_the_music_graph_through_a_child_server(music_graph):
    done = run_server("--graph", str(music_graph), "--selftest", "--selftest-path", "unused")
    nodes = ombrel.load(str(music_graph)).node_count()
    lines = selftest_report(done.stdout)
    assert lines[0] == "  ✓ server initializes: serverInfo.name = Ombrel (single-graph)"
    assert lines[1].startswith("  ✓ graph tools registered: cypher_query + graph_overview present (")
    assert lines[2:] == [GITHUB_WARN.rstrip("\n"), f"  ✓ graph hydrates: MATCH (n) RETURN count(n) → {nodes} node(s)",
                         "", "Selftest PASSED — the server is configured correctly."]
    # The child's log reaches standard error as it runs.
    assert "graph ready" in done.stderr
    assert done.returncode == 0


def test_selftest_of_a_child_that_exits_at_once_fails_its_handshake(music_graph):
    env = dict(os.environ, OMBREL_MCP_RESPAWN=f'["{sys.executable}", "-c", "pass"]')
    done = run_server("--graph", str(music_graph), "--selftest", env=env)
    assert selftest_report(done.stdout) == [
        "  ✗ server initializes: no `initialize` response — child server exited (child printed nothing to stderr)", ""]
    assert done.stderr == "cadentia-mcp-server: Selftest FAILED — 1 check(s) did not pass (see above).\n"
    assert done.returncode == 1


def test_selftest_warns_of_an_unresolved_source_root(tmp_path, music_graph):
    graph = tmp_path / "g.omb"
    graph.write_bytes(music_graph.read_bytes())
    (tmp_path / "g_mcp.yaml").write_text("source_roots: [missing]\n")
    done = run_server("--graph", str(graph), "--selftest")
    warning = (f"  – manifest source roots: source tools unavailable — no declared root resolved; unresolved: "
               f"\"missing\" → {tmp_path / 'missing'}. Graph tools unaffected — create the directory or fix "
               f"source_root, then restart")
    assert warning in selftest_report(done.stdout)
    assert done.returncode == 0


def test_help_returns_to_python_without_the_github_tokens():
    code = (
        "import atexit, subprocess, sys, _cadentia\n"
        "atexit.register(lambda: print('atexit ran'))\n"
        "status = _cadentia._run_mcp_server(['--help'])\n"
        "seen = subprocess.run(['sh', '-c', 'echo ${GITHUB_TOKEN-gone} ${GH_TOKEN-gone}'], capture_output=True, text=True)\n"
        "print('status', status, 'child', seen.stdout.strip())\n"
    )
    env = dict(os.environ, GITHUB_TOKEN="secret-1", GH_TOKEN="secret-2")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
    assert done.returncode == 0
    assert done.stdout.startswith("MCP server for Ombrel knowledge graphs")
    assert "Usage: cadentia-mcp-server [OPTIONS]" in done.stdout
    assert done.stdout.endswith("status 0 child gone gone\natexit ran\n")


def test_a_failed_check_keeps_the_tokens():
    code = "import os, _cadentia; print(_cadentia._run_mcp_server([]), os.environ.get('GITHUB_TOKEN'))"
    code += "; import subprocess; print(subprocess.run(['sh', '-c', 'echo $GITHUB_TOKEN'], capture_output=True, text=True).stdout)"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=dict(os.environ, GITHUB_TOKEN="secret-1"))
    assert done.stdout.split() == ["1", "secret-1", "secret-1"]


def test_argv_must_be_a_sequence_of_str():
    with pytest.raises(TypeError, match="argv"):
        _cadentia._run_mcp_server(5)
    with pytest.raises(TypeError, match="argv"):
        _cadentia._run_mcp_server("--graph")


def test_the_shim_exits_with_the_returned_status(monkeypatch):
    from cadentia import mcp_server

    monkeypatch.setattr(sys, "argv", ["cadentia-mcp-server"])
    with pytest.raises(SystemExit) as stop:
        mcp_server.main()
    assert stop.value.code == 1


def local_workspace_beside_graph(tmp_path, sandbox):
    """A graph whose manifest declares the local workspace `songs` beside it, fenced by `sandbox`."""
    graph = tmp_path / "g.omb"
    subprocess.run([str(WRITER), str(graph), str(tmp_path / "music"), "2"], check=True)
    (tmp_path / "songs" / "live").mkdir(parents=True)
    (tmp_path / "songs" / "setlist.txt").write_text("one\n")
    (tmp_path / "g_mcp.yaml").write_text(
        f"workspace:\n  kind: local\n  root: songs\n  sandbox_root: {sandbox}\n")
    return graph


def test_the_music_server_refuses_a_workspace_section_beside_its_graph(tmp_path):
    """Serving or checking, the music server serves only the graph it is given: a workspace section
    would leave it serving no graph with the whole machine under set_root_dir."""
    graph = local_workspace_beside_graph(tmp_path, "/")
    refusal = ("manifest key `workspace` is not accepted: this server serves exactly the one graph given by --graph "
               f"— remove the `workspace:` section from {tmp_path / 'g_mcp.yaml'}")
    # A section the general server would refuse for its own fault (a local kind without a root)
    # is refused for being there at all: adding the root would not help.
    for section in ("", "workspace:\n  kind: local\n"):
        if section:
            (tmp_path / "g_mcp.yaml").write_text(section)
        for args in (["--graph", str(graph)], ["--graph", str(graph), "--selftest"]):
            done = run_server(*args)
            assert (done.returncode, done.stdout) == (1, ""), (section, args)
            assert done.stderr.endswith(f"cadentia-mcp-server: {refusal}\n"), done.stderr


def test_a_local_workspace_serves_its_root_inside_the_sandbox(tmp_path):
    graph = local_workspace_beside_graph(tmp_path, tmp_path / "songs")

    async def body(session, initialized):
        names = {tool.name for tool in (await session.list_tools()).tools}
        listing = await session.call_tool("list_source", {})
        inside = await session.call_tool("set_root_dir", {"path": str(tmp_path / "songs" / "live")})
        outside = await session.call_tool("set_root_dir", {"path": str(tmp_path)})
        return initialized, names, listing, inside, outside

    (initialized, names, listing, inside, outside), _, _ = run_session(
        tmp_path, "workspace_boot_test_server", body, args=["--graph", str(graph)])
    songs = (tmp_path / "songs").resolve()
    assert initialized.server_info.name == "Ombrel (local-workspace)"
    assert "set_root_dir" in names and "repo_management" not in names
    assert "setlist.txt" in listing.content[0].text
    assert inside.content[0].text.startswith(f"Cloned 'local/live' at {songs / 'live'}.")
    assert outside.is_error
    assert f"escapes workspace.sandbox_root ({songs})" in outside.content[0].text
    assert (songs / ".mcp-workspace").is_dir()


def test_a_sandbox_that_is_a_file_ends_the_boot(tmp_path):
    sandbox = tmp_path / "fence.txt"
    sandbox.write_text("no folder\n")
    graph = local_workspace_beside_graph(tmp_path, sandbox)
    done = subprocess.run([str(server_program("workspace_boot_test_server")), str(tmp_path / "status"), "--graph",
                           str(graph)], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.endswith(f"workspace_boot_test_server: workspace.sandbox_root is not usable: {sandbox}: "
                                f"sandbox_root does not exist or is not a directory: {sandbox}\n")


def graph_with_manifest(directory, music_graph, manifest):
    """A copy of the music graph with `manifest` beside it as its `_mcp.yaml`."""
    graph = directory / "g.omb"
    shutil.copyfile(music_graph, graph)
    (directory / "g_mcp.yaml").write_text(manifest)
    return graph


def test_manifest_extensions_shape_the_served_graph(tmp_path, music_graph):
    (tmp_path / "onto.json").write_text('{"classes": {"Track": {}}}')
    graph = graph_with_manifest(tmp_path, music_graph, (
        "extensions:\n"
        "  zeta_flag: true\n"
        "  value_codecs:\n"
        "    - {property: year, kind: prefix, prefix: \"Y\"}\n"
        "  ontology: {file: onto.json}\n"))

    async def main():
        params = StdioServerParameters(command=sys.executable, args=["-m", "cadentia.mcp_server", "--graph", str(graph)],
                                        env=dict(os.environ, VIREO_LOG="info"))
        with (tmp_path / "stderr.log").open("w") as errlog:
            async with stdio_client(params, errlog=errlog) as (read, write):
                async with ClientSession(read, write) as session:
                    await session.initialize()
                    return await session.call_tool("cypher_query", {
                        "query": "MATCH (t:Track) WHERE t.year = 'Y1966' RETURN t.year AS year, t.title AS title"})

    found = asyncio.run(main())
    assert found.content[0].text.startswith('1 row(s):\nyear\ttitle\n"Y1966"\t"Title 1"\n'), found.content[0].text
    log = (tmp_path / "stderr.log").read_text()
    assert "WARN ombrel_mcp::server_run: manifest extensions: key(s) this server does not read" in log
    assert " unknown=zeta_flag known=cypher_recipes,value_codecs,ontology," in log
    assert ("INFO ombrel_mcp::server_run: manifest ontology parsed (memory-only; persists only via an explicit "
            "save_graph) classes=1 relationships=0 materialize=false") in log


PYTHON_LIBRARY_REFUSAL = (
    "extensions.embedder library \"sentence_transformers\" is a Python embedding library this server cannot host: run "
    "the server from the Python package (and install that library there), or use library \"native\" in a build that "
    "includes it")


@pytest.mark.parametrize("manifest, message", [
    ("extensions: {graph_watch: 5}\n", "extensions.graph_watch must be a boolean (true or false)"),
    ("extensions: {tools_allow: [cypher_query, 7]}\n",
     "extensions.tools_allow entries must be tool names (strings); found 7"),
    ("extensions: {value_codecs: [{property: year, kind: prefix}]}\n",
     "extensions.value_codecs parse failed: value_codecs[0] (prefix) requires `prefix` (string)"),
    ("extensions: {ontology: {file: missing.json}}\n",
     "extensions.ontology: cannot read {dir}/missing.json: No such file or directory"),
    ("extensions: {embedder: {library: sentence_transformers}}\n",
     "extensions.embedder is disabled unless the manifest explicitly sets trust.allow_embedder: true"),
    ("trust: {allow_embedder: true}\nextensions: {embedder: {library: sentence_transformers}}\n",
     PYTHON_LIBRARY_REFUSAL),
])
def test_a_faulty_extension_ends_the_boot(tmp_path, music_graph, manifest, message):
    graph = graph_with_manifest(tmp_path, music_graph, manifest)
    done = run_server("--graph", str(graph))
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.splitlines()[-1] == "cadentia-mcp-server: " + message.format(dir=tmp_path)


def test_manifest_recipes_become_the_recipe_tools(tmp_path, music_graph):
    graph = graph_with_manifest(tmp_path, music_graph, (
        "extensions:\n"
        "  cypher_recipes:\n"
        "    tracks:\n"
        "      description: Track queries.\n"
        "      queries:\n"
        "        count:\n"
        "          description: How many tracks.\n"
        "          cypher: MATCH (t:Track) RETURN count(t) AS tracks\n"
        "          parameters: {type: object, additionalProperties: false, required: [], properties: {}}\n"))

    async def main():
        async with mcp_session(["-m", "cadentia.mcp_server", "--graph", str(graph)], tmp_path / "stderr.log") as session:
            await session.initialize()
            names = {tool.name for tool in (await session.list_tools()).tools}
            ran = await session.call_tool("run_recipe_query", {"recipe": "tracks", "query": "count", "variables": {}})
            direct = await session.call_tool("cypher_query", {"query": "MATCH (t:Track) RETURN count(t) AS tracks"})
            return names, ran, direct

    names, ran, direct = asyncio.run(main())
    assert {"list_recipe_queries", "run_recipe_query"} <= names
    assert not ran.is_error
    [[tracks]] = ran.structured_content["result"]["rows"]
    assert direct.content[0].text.startswith(f"1 row(s):\ntracks\n{tracks}\n")


def test_manifest_tools_overrides_and_allow_list_shape_the_tool_set(tmp_path, music_graph):
    graph = graph_with_manifest(tmp_path, music_graph, (
        "tools:\n"
        "  - name: count_tracks\n"
        "    cypher: MATCH (t:Track) RETURN count(t) AS tracks\n"
        "    description: How many tracks.\n"
        "  - bundled: grep\n"
        "    rename: search_text\n"
        "    description: Search the source text.\n"
        "extensions:\n"
        "  tools_allow: [count_tracks, search_text, cypher_query, nope]\n"))

    async def main():
        async with mcp_session(["-m", "cadentia.mcp_server", "--graph", str(graph)], tmp_path / "stderr.log") as session:
            await session.initialize()
            tools = {tool.name: tool.description for tool in (await session.list_tools()).tools}
            counted = await session.call_tool("count_tracks", {})
            refusals = []
            for name in ("graph_overview", "never_registered"):
                try:
                    await session.call_tool(name, {})
                except MCPError as error:
                    refusals.append(str(error))
            return tools, counted, refusals

    tools, counted, refusals = asyncio.run(main())
    assert tools == {"count_tracks": "How many tracks.", "search_text": "Search the source text.",
                     "cypher_query": tools["cypher_query"]}
    assert counted.content[0].text.startswith("1 row(s):\ntracks\n24\n"), counted.content[0].text
    assert len(refusals) == 2 and refusals[0] == refusals[1], refusals
    [summary] = [line for line in (tmp_path / "stderr.log").read_text().splitlines()
                 if line.startswith("ombrel-mcp-server: ")]
    assert summary.startswith(f"ombrel-mcp-server: mode: graph [{graph}]; env: "), summary
    assert f"; manifest: {tmp_path}/g_mcp.yaml; graph: " in summary, summary


def test_an_unresolved_source_root_is_told_at_the_handshake_and_in_the_summary(tmp_path, music_graph):
    graph = graph_with_manifest(tmp_path, music_graph, "source_roots: [missing]\n")

    async def main():
        async with mcp_session(["-m", "cadentia.mcp_server", "--graph", str(graph)], tmp_path / "stderr.log") as session:
            return (await session.initialize()).instructions

    instructions = asyncio.run(main())
    unresolved = f"\"missing\" \u2192 {tmp_path}/missing"
    assert instructions.endswith(
        "NOTE: source tools (`read_source`, `grep`, `list_source`) are unavailable on this server \u2014 no declared "
        f"source root resolved: {unresolved}. They remain listed but every call reports no active source root. The "
        "graph tools are unaffected: use `cypher_query` / `graph_overview`."), instructions
    summary = (tmp_path / "stderr.log").read_text()
    assert f"; source tools: unavailable (unresolved: {unresolved})\n" in summary, summary


def test_hidden_tools_take_their_skills_and_the_selftest_names_them(tmp_path, music_graph):
    graph = graph_with_manifest(tmp_path, music_graph, (
        "skills: true\n"
        "extensions:\n"
        "  tools_allow: [ping, graph_overview, read_source]\n"))

    async def main():
        async with mcp_session(["-m", "cadentia.mcp_server", "--graph", str(graph)], tmp_path / "stderr.log") as session:
            await session.initialize()
            return {prompt.name for prompt in (await session.list_prompts()).prompts}

    # Each bundled skill names its own tool: only those of listed tools are offered.
    assert asyncio.run(main()) == {"graph_overview", "read_source"}
    done = run_server("--graph", str(graph), "--selftest")
    lines = selftest_report(done.stdout)
    assert lines[0].startswith("  ✓ server initializes")
    assert lines[1] == ("  ✗ graph tools registered: missing cypher_query (if a code-mode client only sees "
                        "grep/read_source, search the registry for 'cypher')")
    assert lines[-2:] == ["  ✗ graph hydrates: cypher_query is not listed by the server (hidden by the manifest?), "
                          "so the graph cannot be counted", ""]
    assert done.stderr.endswith("cadentia-mcp-server: Selftest FAILED — 2 check(s) did not pass (see above); not "
                                "listed by the server: cypher_query.\n")
    assert done.returncode == 1


RENAME_EXCHANGE = 2
AT_FDCWD = -100
LIBC = ctypes.CDLL(None, use_errno=True)


def exchange(a, b):
    """Swaps the names `a` and `b` in one step, so each always names something."""
    if LIBC.renameat2(AT_FDCWD, os.fsencode(a), AT_FDCWD, os.fsencode(b), RENAME_EXCHANGE) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error))


def test_a_source_root_exchanged_for_a_link_out_is_never_followed(tmp_path, music_graph):
    """The declared root, swapped with a link to a folder outside over and over while an agent
    reads, lists and greps: the server keeps to the folder it opened at start."""
    root = tmp_path / "roots" / "r"
    (root / "d").mkdir(parents=True)
    (root / "f.txt").write_text("inside\n")
    (root / "d" / "f.txt").write_text("inside\n")
    outside = tmp_path / "outside"
    (outside / "d").mkdir(parents=True)
    for name in ("f.txt", "secret.txt", "d/f.txt", "d/LEAKED"):
        (outside / name).write_text("LEAKED\n")
    spare = tmp_path / "roots" / "spare"
    spare.symlink_to(outside)
    graph = graph_with_manifest(tmp_path, music_graph, "source_roots: [roots/r]\n")
    stop = threading.Event()
    flips = []

    def flip():
        while not stop.is_set():
            exchange(root, spare)
            flips.append(1)

    async def main():
        async with mcp_session(["-m", "cadentia.mcp_server", "--graph", str(graph)], tmp_path / "stderr.log") as session:
            await session.initialize()
            first = (await session.call_tool("read_source", {"file_path": "f.txt"})).content[0].text
            flipper = threading.Thread(target=flip)
            flipper.start()
            texts = []
            try:
                for _ in range(1000):
                    texts.append((await session.call_tool("read_source", {"file_path": "f.txt"})).content[0].text)
                for _ in range(200):
                    texts.append((await session.call_tool("grep", {"pattern": "LEAKED|inside"})).content[0].text)
                    texts.append((await session.call_tool("list_source", {"path": ".", "depth": 3})).content[0].text)
            finally:
                stop.set()
                flipper.join(timeout=30)
            return first, texts

    first, texts = asyncio.run(main())
    assert first.startswith("f.txt  (1 lines)\ninside"), first
    assert len(flips) > 100
    leaked = [text for text in texts if "LEAKED" in text]
    assert leaked == [], leaked[:3]
