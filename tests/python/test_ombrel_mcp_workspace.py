"""The graph server's workspace modes through its whole boot, driven by the independent `mcp`
client: an activation builds and serves the new root's graph, and in a watched local workspace an
edit reaches the graph at the next graph tool call."""
import asyncio
import time

from stdio_session import run_session, text_of

COUNT_FILES = "MATCH (f:File) RETURN count(f) AS n"
PATIENCE = 20.0  # seconds a change may take to reach the graph


def local_workspace(tmp_path, watch):
    """A tree holding a.txt and the manifest of a local workspace over it; gives the manifest."""
    tree = tmp_path / "tree"
    tree.mkdir()
    (tree / "a.txt").write_text("a")
    manifest = tmp_path / "ws_mcp.yaml"
    manifest.write_text(f"workspace:\n  kind: local\n  root: tree\n  watch: {'true' if watch else 'false'}\n")
    return tree, manifest


async def file_count(session):
    return text_of(await session.call_tool("cypher_query", {"query": COUNT_FILES}))


async def count_eventually(session, wanted):
    """The file count once it reads `wanted`, or the last one read when the patience runs out."""
    stop = time.monotonic() + PATIENCE
    while True:
        counted = await file_count(session)
        if counted.startswith(f"1 row(s):\nn\n{wanted}\n") or time.monotonic() > stop:
            return counted
        await asyncio.sleep(0.1)


def test_activation_serves_the_new_roots_graph(tmp_path):
    tree, manifest = local_workspace(tmp_path, watch=False)

    async def body(session, _):
        before = await file_count(session)
        activated = text_of(await session.call_tool("set_root_dir", {"path": str(tree)}))
        return before, activated, await file_count(session)

    (before, activated, after), status, log = run_session(
        tmp_path, "workspace_boot_test_server", body, args=["--mcp-config", str(manifest)])
    assert before.startswith("No active graph.")
    assert "Graph ready: 1 nodes (1 File)" in activated
    assert after.startswith("1 row(s):\nn\n1\n")
    assert "preparing workspace graph activation" in log
    assert "watch: active" not in log
    assert status == "0"


def test_a_watched_edit_reaches_the_next_graph_tool_call(tmp_path):
    tree, manifest = local_workspace(tmp_path, watch=True)

    async def body(session, _):
        await session.call_tool("set_root_dir", {"path": str(tree)})
        first = await file_count(session)
        (tree / "b.txt").write_text("b")
        return first, await count_eventually(session, 2)

    (first, second), status, log = run_session(
        tmp_path, "workspace_boot_test_server", body, args=["--mcp-config", str(manifest)])
    assert first.startswith("1 row(s):\nn\n1\n")
    assert second.startswith("1 row(s):\nn\n2\n")
    assert "watch: active" in log
    assert "rebuilding workspace graph (lazy, FS changed)" in log
    assert status == "0"


def logged_eventually(log, text):
    """Whether the server's log file came to hold `text` within the patience."""
    stop = time.monotonic() + PATIENCE
    while text not in log.read_text():
        if time.monotonic() > stop:
            return False
        time.sleep(0.05)
    return True


def test_watch_mode_rebuilds_after_an_edit_but_not_after_an_ignored_one(tmp_path):
    tree = tmp_path / "tree"
    tree.mkdir()
    (tree / "a.txt").write_text("a")

    async def body(session, _):
        first = await file_count(session)
        (tree / "skipped.log").write_text("log")
        delivered = logged_eventually(tmp_path / "stderr.log", "watch: file change debounced")
        unchanged = await file_count(session)
        (tree / "b.txt").write_text("b")
        return first, delivered, unchanged, await count_eventually(session, 3)

    (first, delivered, unchanged, last), status, log = run_session(
        tmp_path, "workspace_boot_test_server", body, args=["--watch", str(tree)])
    assert first.startswith("1 row(s):\nn\n1\n")
    assert delivered
    assert unchanged.startswith("1 row(s):\nn\n1\n")  # the hooks call a log file irrelevant
    # The rebuild walks the whole tree, so the log file counts once a relevant edit triggers it.
    assert last.startswith("1 row(s):\nn\n3\n")
    assert log.count("rebuilding workspace graph (lazy, FS changed)") == 1
    assert status == "0"
