"""A large read in the ombrel package runs on the engine's query pool: in a fresh process, loading
the graph starts none of the pool's workers, and grouping the energies of the tracks of 1,250
artists starts them."""
import os
import pathlib
import subprocess
import sys

import _cadentia

WRITER = pathlib.Path(_cadentia.__file__).parent / "write_test_graph"
TRACKS = 10_000  # by TRACKS / 8 artists: past the 1,024 the walk from them gathers on the pool from
QUERY = ("MATCH (a:Artist)<-[:BY_ARTIST]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e "
         "RETURN count(*) AS n, count(DISTINCT a) AS artists")

# Prints the count of the process's query workers after the load, then the query's rows and the
# count after it.
CHILD = """
import os
import sys

import ombrel


def workers():
    names = (open(f"/proc/self/task/{task}/comm").read() for task in os.listdir("/proc/self/task"))
    return sum(name.startswith("ombrel-query") for name in names)


graph = ombrel.load(sys.argv[1])
print(workers())
print(graph.cypher(sys.argv[2]).to_dicts())
print(workers())
"""


def test_a_large_read_runs_on_the_query_pool(tmp_path):
    graph = tmp_path / "g.omb"
    subprocess.run([str(WRITER), str(graph), str(tmp_path / "root"), str(TRACKS)], check=True)
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(os.path.abspath(p) for p in sys.path if p),
           "OMBREL_QUERY_THREADS": "4"}
    done = subprocess.run([sys.executable, "-c", CHILD, str(graph), QUERY], capture_output=True, text=True,
                          env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    before, rows, after = done.stdout.splitlines()
    assert before == "0"
    assert rows == f"[{{'n': {TRACKS}, 'artists': {TRACKS // 8}}}]"
    assert int(after) > 0
