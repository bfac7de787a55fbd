"""Ctrl-C stops a statement that walks the product of four patterns over 1,500 tracks (5e12 rows,
days of work) in the ombrel package, the command line and the export function, each run in a child
process; an aggregate the product folds for answers at once."""
import os
import pathlib
import select
import signal
import subprocess
import sys
import time

import pytest

import _cadentia

WRITER = pathlib.Path(_cadentia.__file__).parent / "write_test_graph"
TRACKS = 1500
FOUR = "MATCH (a:Track), (b:Track), (c:Track), (d:Track) "
# Neither folds: a DISTINCT aggregate, and one whose argument reads two of the patterns.
WALKED = [FOUR + "RETURN count(DISTINCT a.year) AS n", FOUR + "RETURN sum(a.year * d.year) AS s"]
# How long the child may take to stop after the signal: far below the walk's own run.
STOP_WITHIN = 30
# How long the child may take to import the package and load the graph on a loaded machine.
START_WITHIN = 120


@pytest.fixture(scope="module")
def music(tmp_path_factory):
    base = tmp_path_factory.mktemp("interrupt")
    graph = base / "g.omb"
    subprocess.run([str(WRITER), str(graph), str(base / "root"), str(TRACKS)], check=True)
    return graph, base / "root"


def child_env():
    return {**os.environ, "PYTHONPATH": os.pathsep.join(os.path.abspath(p) for p in sys.path if p)}


def interrupted(args):
    """Runs `args` in a child with Ctrl-C at its default; once the child has said that its statement
    starts (a line "started") and is still running a moment later, sends SIGINT and waits for it
    to end. Its exit status, standard output after that line and standard error."""
    child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=child_env(),
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        ready, _, _ = select.select([child.stdout], [], [], START_WITHIN)
        if not ready:
            pytest.fail(f"the child did not say its statement started within {START_WITHIN} s")
        assert child.stdout.readline() == "started\n", child.communicate(timeout=STOP_WITHIN)
        with pytest.raises(subprocess.TimeoutExpired):
            child.wait(timeout=1)  # still walking the product
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        try:
            out, err = child.communicate(timeout=STOP_WITHIN)
        except subprocess.TimeoutExpired:
            pytest.fail(f"the child did not end within {STOP_WITHIN} s of SIGINT")
        print(f"{args[-1][:60]!r}: ended {time.monotonic() - sent:.3f} s after SIGINT")
    finally:
        child.kill()
        child.wait()
    return child.returncode, out, err


# Python code that runs one statement in `call`, reports Ctrl-C and then answers a small query.
PYTHON_CHILD = """
import sys
{load}
try:
    print('started', flush=True)
    {call}
    print('answered')
except KeyboardInterrupt:
    print('interrupted')
print({after})
"""


@pytest.mark.parametrize("query", WALKED)
def test_ctrl_c_stops_the_walk_in_ombrel_with_keyboard_interrupt(music, query):
    graph, _ = music
    code = PYTHON_CHILD.format(load="import ombrel\ngraph = ombrel.load(sys.argv[1])", call="graph.cypher(sys.argv[2])",
                               after="graph.cypher('MATCH (t:Track) RETURN count(t) AS n').rows")
    status, out, err = interrupted([sys.executable, "-c", code, str(graph), query])
    assert (status, out) == (0, f"interrupted\n[[{TRACKS}]]\n"), err


@pytest.mark.parametrize("query", WALKED)
def test_ctrl_c_stops_the_walk_in_export_m3u_with_keyboard_interrupt(music, tmp_path, query):
    graph, root = music
    out_path = tmp_path / "never.m3u8"
    code = PYTHON_CHILD.format(load="import _cadentia",
                               call="_cadentia.export_m3u(sys.argv[1], sys.argv[2], sys.argv[3], cypher=sys.argv[4])",
                               after="'done'")
    status, out, err = interrupted([sys.executable, "-c", code, str(graph), str(root), str(out_path), query])
    assert (status, out) == (0, "interrupted\ndone\n"), err
    assert not out_path.exists()


@pytest.mark.parametrize("query", WALKED)
def test_ctrl_c_ends_the_command_line_walk_with_status_130(music, tmp_path, query):
    graph, root = music
    out_path = tmp_path / "never.m3u8"
    code = "import sys, _cadentia; print('started', flush=True); sys.exit(_cadentia._run_cli(sys.argv[1:]))"
    status, _, err = interrupted([sys.executable, "-c", code, "playlist", str(root), str(graph), "--out", str(out_path),
                                  "--cypher", query])
    assert status == 130, err
    assert not out_path.exists()


def test_aggregates_of_one_pattern_each_fold_the_product(music):
    import ombrel

    graph = ombrel.load(music[0])
    [[total, counted]] = graph.cypher("MATCH (t:Track) RETURN sum(t.year) AS s, count(t.year) AS c").rows
    [[n, s, hi, lo]] = graph.cypher(FOUR + "RETURN count(*) AS n, sum(a.year) AS s, max(d.year) AS hi, "
                                           "min(b.title) AS lo").rows
    assert (n, s) == (TRACKS ** 4, total * TRACKS ** 3)
    assert hi == graph.cypher("MATCH (t:Track) RETURN max(t.year) AS m").rows[0][0]
    assert lo == graph.cypher("MATCH (t:Track) RETURN min(t.title) AS m").rows[0][0]
    assert counted == TRACKS
