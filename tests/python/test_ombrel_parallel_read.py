"""A large read in the ombrel package runs on the engine's query pool: in a fresh process, grouping
the energies of the tracks of 1,250 artists gives the pool's workers work, and the rows of the
grouping are those of the graph."""
import os
import pathlib
import subprocess
import sys

import _cadentia

WRITER = pathlib.Path(_cadentia.__file__).parent / "write_test_graph"
TRACKS = 10_000  # about TRACKS / 8 artists: past the 1,024 the walk from them gathers on the pool from
QUERY = ("MATCH (a:Artist)<-[:BY_ARTIST]-(t:Track) WITH a, collect(t.energy) AS es UNWIND es AS e "
         "RETURN count(*) AS n, count(DISTINCT a) AS artists")
# The same counts without the grouping.
REFERENCE = "MATCH (a:Artist)<-[:BY_ARTIST]-(t:Track) RETURN count(*) AS n, count(DISTINCT a) AS artists"

# Prints the processor time the query workers have run after the load, the query's rows, their time
# after it, and the reference's rows.
CHILD = """
import os
import sys

import ombrel


def worker_nanoseconds():
    total = 0
    for task in os.listdir("/proc/self/task"):
        if open(f"/proc/self/task/{task}/comm").read().startswith("ombrel-query"):
            total += int(open(f"/proc/self/task/{task}/schedstat").read().split()[0])
    return total


graph = ombrel.load(sys.argv[1])
print(worker_nanoseconds())
print(graph.cypher(sys.argv[2]).to_dicts())
print(worker_nanoseconds())
print(graph.cypher(sys.argv[3]).to_dicts())
"""


def test_a_large_read_runs_on_the_query_pool(tmp_path):
    graph = tmp_path / "g.omb"
    subprocess.run([str(WRITER), str(graph), str(tmp_path / "root"), str(TRACKS)], check=True)
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(os.path.abspath(p) for p in sys.path if p),
           "OMBREL_QUERY_THREADS": "4"}
    done = subprocess.run([sys.executable, "-c", CHILD, str(graph), QUERY, REFERENCE], capture_output=True, text=True,
                          env=env, timeout=300)
    assert done.returncode == 0, done.stderr
    before, rows, after, reference = done.stdout.splitlines()
    assert rows == reference
    assert f"'n': {TRACKS}," in rows
    assert int(after) > int(before)
