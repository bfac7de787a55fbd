"""Times the curator queries of queries.py in Ombrel and in the peer (Kuzu) on the same
generated music graph, checks that both give the same rows, and prints one line a query:

    FIGURE peer_<query> <peer time over ours>  ours_ms=... peer_ms=... ours_peak_mb=... peer_peak_mb=...

and then one line of the largest peak of each side over the query table, ours over the peer's:

    FIGURE peer_query_table_peak_memory <ours over peer>  ours_peak_mb=... peer_peak_mb=...

Above 1, Ombrel is the faster. Each query runs in a fresh child process of its engine (so the
peak resident memory beside it is that query's, on top of the opened graph), a few rounds
each, least wall time kept; the engines alternate query by query, and the whole table is run
`--repeats` times, keeping each side's least time. `peer_load_csv_relationships` is the peer's
COPY of the relationship files over our LOAD CSV of them, both into a graph of the nodes alone.
Each line ends with the load average when its query's last run ended; `--busy` keeps every core
busy in other processes while the table runs. See README.md for the commands.
"""

import argparse
import decimal
import json
import math
import contextlib
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from queries import QUERIES  # noqa: E402

ENGINES = ("ombrel", "kuzu")

KUZU_SCHEMA = [
    "CREATE NODE TABLE Track(content_hash STRING, title STRING, path STRING, bpm DOUBLE, energy DOUBLE, "
    "danceability DOUBLE, valence DOUBLE, loudness DOUBLE, year INT64, rating INT64, "
    + ", ".join(f"col_{c} {('INT64', 'DOUBLE', 'STRING')[c % 3]}" for c in range(12))
    + ", PRIMARY KEY(content_hash))",
    "CREATE NODE TABLE Genre(name STRING, PRIMARY KEY(name))",
    "CREATE NODE TABLE Key(camelot STRING, PRIMARY KEY(camelot))",
    "CREATE NODE TABLE Artist(name STRING, number INT64, PRIMARY KEY(name))",
    "CREATE NODE TABLE Album(name STRING, number INT64, year INT64, PRIMARY KEY(name))",
    "CREATE REL TABLE IN_GENRE(FROM Track TO Genre)",
    "CREATE REL TABLE IN_KEY(FROM Track TO Key)",
    "CREATE REL TABLE SIMILAR_TO(FROM Track TO Track, score DOUBLE)",
    "CREATE REL TABLE CAMELOT_ADJACENT(FROM Key TO Key)",
    "CREATE REL TABLE ON_ALBUM(FROM Track TO Album)",
    "CREATE REL TABLE `BY`(FROM Track TO Artist)",
]
KUZU_NODE_TABLES = ["Track", "Genre", "Key", "Artist", "Album"]
KUZU_TABLES = KUZU_NODE_TABLES + ["IN_GENRE", "IN_KEY", "SIMILAR_TO", "CAMELOT_ADJACENT", "ON_ALBUM", "BY"]
# Each relationship type's ends, as label and key, and the properties its CSV file adds after
# `from` and `to`, with the function that reads them from the file's text.
RELATIONSHIP_FILES = {
    "IN_GENRE": ("Track", "content_hash", "Genre", "name", {}),
    "IN_KEY": ("Track", "content_hash", "Key", "camelot", {}),
    "SIMILAR_TO": ("Track", "content_hash", "Track", "content_hash", {"score": "toFloat"}),
    "CAMELOT_ADJACENT": ("Key", "camelot", "Key", "camelot", {}),
    "ON_ALBUM": ("Track", "content_hash", "Album", "name", {}),
    "BY": ("Track", "content_hash", "Artist", "name", {}),
}
LOAD_CSV = "load_csv_relationships"


def peak_mb():
    """This process's peak resident memory: VmHWM, which starts anew at exec, unlike ru_maxrss,
    which keeps the parent's peak when that was higher."""
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024.0
    return 0.0


def plain(value):
    """A row cell as plain JSON-able Python: the peer's decimals as numbers."""
    if isinstance(value, decimal.Decimal):
        return int(value) if value == value.to_integral_value() else float(value)
    if isinstance(value, list):
        return [plain(v) for v in value]
    return value


class OmbrelSide:
    def __init__(self, work):
        import ombrel
        self.graph = ombrel.load(work / "music.omb")

    def rows(self, text):
        return self.graph.cypher(text).rows


class KuzuSide:
    def __init__(self, work, path=None, read_only=True):
        import kuzu
        self.database = kuzu.Database(str(path or work / "kuzu"), read_only=read_only)
        self.connection = kuzu.Connection(self.database)

    def rows(self, text):
        return [plain(row) for row in self.connection.execute(text).get_all()]


SIDES = {"ombrel": OmbrelSide, "kuzu": KuzuSide}
MAX_ROUNDS = 2000
# A query whose first run takes longer than this many seconds runs no further rounds: its time
# is that run's.
SLOW_SECONDS = 10.0
OPEN_CHECK = "MATCH (t:Track) RETURN count(t) AS n"


def query_named(name):
    return next(q for q in QUERIES if q.name == name)


def child(engine, work, name, rounds):
    """Runs one query `rounds` times in this process and prints its least time, rows and peak."""
    query = None if name == "open" else query_named(name)
    if engine == "ombrel" and query is not None and query.address_space_mb:
        limit = query.address_space_mb << 20
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    started = time.perf_counter()
    side = SIDES[engine](work)
    if query is None:
        rows = side.rows(OPEN_CHECK)
        print(json.dumps({"seconds": time.perf_counter() - started, "rows": rows, "peak_mb": peak_mb()}))
        return
    if query.before:
        side.rows(query.before)
    text = query.text_for(engine)
    began = time.perf_counter()
    rows = side.rows(text)
    first = time.perf_counter() - began
    if first > SLOW_SECONDS:
        print(json.dumps({"seconds": first, "rows": rows, "peak_mb": peak_mb()}))
        return
    best = math.inf
    spent = 0.0
    # A small query runs more rounds, up to a second of them, so that its figure is no first call.
    for round_number in range(MAX_ROUNDS):
        if round_number >= rounds and spent > 1.0:
            break
        began = time.perf_counter()
        side.rows(text)
        took = time.perf_counter() - began
        best = min(best, took)
        spent += took
    print(json.dumps({"seconds": best, "rows": rows, "peak_mb": peak_mb()}))


def peer_first_write_child(work, name):
    """Times the first statement of a process, a write, on a private copy of the peer's
    database, and prints its time, rows and peak."""
    with tempfile.TemporaryDirectory(dir=work) as scratch:
        copy = Path(scratch) / "kuzu"
        for part in (work / "kuzu", work / "kuzu.wal"):
            if part.is_dir():
                shutil.copytree(part, copy.with_name(part.name))
            elif part.exists():
                shutil.copy(part, copy.with_name(part.name))
        side = KuzuSide(work, copy, read_only=False)
        began = time.perf_counter()
        rows = side.rows(query_named(name).text_for("kuzu"))
        seconds = time.perf_counter() - began
        print(json.dumps({"seconds": seconds, "rows": rows, "peak_mb": peak_mb()}))
        del side


def run_child(engine, work, name, rounds, env, build):
    query = None if name == "open" else query_named(name)
    if query is not None and query.first_write:
        if engine == "ombrel":
            command = [str(build / "ombrel_peer_first_write"), str(work / "music.omb"), query.text_for(engine)]
        else:
            command = [sys.executable, __file__, "first-write-child", str(work), name]
        # A first write is one timing a process: `rounds` fresh processes give it the few
        # readings that a query's rounds give it; the least time is kept, and the largest peak.
        answers = [run_json(command, env, f"{engine} on {name}") for _ in range(rounds)]
        least = min(answers, key=lambda answer: answer["seconds"])
        return least | {"peak_mb": max(answer["peak_mb"] for answer in answers)}
    return run_json([sys.executable, __file__, "child", engine, str(work), name, str(rounds)], env, f"{engine} on {name}")


@contextlib.contextmanager
def busy_cores(busy, seconds):
    """While the block runs, keeps every core busy in other processes when `busy`: one spinning
    child a core, each ending by itself after `seconds` at the latest, stopped at the end."""
    spinners = []
    if busy:
        spin = f"import time\nend = time.monotonic() + {seconds}\nwhile time.monotonic() < end: pass\n"
        spinners = [subprocess.Popen([sys.executable, "-c", spin]) for _ in range(os.cpu_count() or 1)]
    try:
        yield
    finally:
        for spinner in spinners:
            spinner.terminate()
        for spinner in spinners:
            spinner.wait()


def run_json(command, env, what):
    out = subprocess.run(command, capture_output=True, text=True, env=env)
    if out.returncode != 0:
        raise RuntimeError(f"{what} failed:\n{out.stderr.strip()}")
    return json.loads(out.stdout)


def load_csv_statement(work, type_name):
    """Our LOAD CSV of one relationship file, matching both ends by their label's key."""
    from_label, from_key, to_label, to_key, properties = RELATIONSHIP_FILES[type_name]
    assigned = ", ".join(f"{name}: {read}(row.{name})" for name, read in properties.items())
    return (f"LOAD CSV WITH HEADERS FROM 'file://{work / (type_name + '.csv')}' AS row "
            f"MATCH (a:{from_label} {{{from_key}: row.from}}) MATCH (b:{to_label} {{{to_key}: row.to}}) "
            f"CREATE (a)-[:`{type_name}`{' {' + assigned + '}' if assigned else ''}]->(b)")


def copy_child(work):
    """Loads the node files into a new peer database untimed, then times the COPY of every
    relationship file, and prints the time, the relationships per type and the peak."""
    import kuzu
    path = work / "kuzu-load"
    remove_peer_database(path)
    database = kuzu.Database(str(path))
    connection = kuzu.Connection(database)
    for statement in KUZU_SCHEMA:
        connection.execute(statement)
    for table in KUZU_NODE_TABLES:
        connection.execute(f"COPY `{table}` FROM '{work / (table + '.csv')}' (header=true)")
    began = time.perf_counter()
    for table in RELATIONSHIP_FILES:
        connection.execute(f"COPY `{table}` FROM '{work / (table + '.csv')}' (header=true)")
    seconds = time.perf_counter() - began
    counts = {table: connection.execute(f"MATCH ()-[r:`{table}`]->() RETURN count(r)").get_next()[0]
              for table in RELATIONSHIP_FILES}
    print(json.dumps({"seconds": seconds, "counts": counts, "peak_mb": peak_mb()}))
    del connection, database
    remove_peer_database(path)


def load_relationships(args, work, build, env):
    """The best time and peak of each side's load of the relationship files, alternating the
    sides `--repeats` times, each load in a fresh process; and whether the counts agree."""
    ours_command = [str(build / "ombrel_peer_load_csv"), str(args.tracks)] + [
        load_csv_statement(work, type_name) for type_name in RELATIONSHIP_FILES]
    commands = {"ombrel": ours_command, "kuzu": [sys.executable, __file__, "copy-child", str(work)]}
    best = {engine: math.inf for engine in ENGINES}
    peaks = {engine: 0.0 for engine in ENGINES}
    agree = True
    for _ in range(args.repeats):
        answers = {engine: run_json(commands[engine], env, f"{engine} loading relationships") for engine in ENGINES}
        for engine in ENGINES:
            best[engine] = min(best[engine], answers[engine]["seconds"])
            peaks[engine] = max(peaks[engine], answers[engine]["peak_mb"])
        if answers["ombrel"]["counts"] != answers["kuzu"]["counts"]:
            agree = False
            print(f"relationship counts differ:\n ours {answers['ombrel']['counts']}\n peer {answers['kuzu']['counts']}",
                  file=sys.stderr)
    return best, peaks, agree


def same_cell(a, b):
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same_cell(x, y) for x, y in zip(a, b))
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-9)
    return a == b


def sort_key(row):
    return json.dumps([round(v, 6) if isinstance(v, float) else v for v in row], default=str)


def same_rows(ours, peer, ordered):
    if len(ours) != len(peer):
        return False
    if not ordered:
        ours, peer = sorted(ours, key=sort_key), sorted(peer, key=sort_key)
    return all(len(a) == len(b) and all(same_cell(x, y) for x, y in zip(a, b)) for a, b in zip(ours, peer))


def remove_peer_database(path):
    """Removes the peer's database: a folder in older releases, one file with a log beside it since."""
    for part in (path, path.with_name(path.name + ".wal")):
        if part.is_dir():
            shutil.rmtree(part)
        elif part.exists():
            part.unlink()


def export(args, work):
    if (work / "music.omb").exists() and (work / "kuzu").exists():
        return
    exporter = Path(args.build) / "ombrel_peer_export"
    subprocess.run([str(exporter), str(work), str(args.tracks)], check=True)
    import kuzu
    remove_peer_database(work / "kuzu")
    database = kuzu.Database(str(work / "kuzu"))
    connection = kuzu.Connection(database)
    for statement in KUZU_SCHEMA:
        connection.execute(statement)
    for table in KUZU_TABLES:
        began = time.perf_counter()
        connection.execute(f"COPY `{table}` FROM '{work / (table + '.csv')}' (header=true)")
        print(f"peer COPY {table}: {(time.perf_counter() - began) * 1e3:.0f} ms", flush=True)


def table_peak_line(names, peaks):
    """Each side's largest peak over the query table (the queries and the open, not the load),
    and ours over the peer's."""
    queries = [name for name in names if name != LOAD_CSV]
    ours = max(peaks[name]["ombrel"] for name in queries)
    peer = max(peaks[name]["kuzu"] for name in queries)
    return (f"FIGURE peer_query_table_peak_memory {ours / peer:.3g}  ours_peak_mb={ours:.0f} "
            f"peer_peak_mb={peer:.0f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/bench", help="the build folder with ombrel_peer_export and _ombrel")
    parser.add_argument("--work", default="/tmp/ombrel-peer", help="where the graph files and the peer database go")
    parser.add_argument("--tracks", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--only", nargs="*", help="names of the queries to run (default: all)")
    parser.add_argument("--busy", action="store_true", help="keep every core busy in other processes meanwhile")
    parser.add_argument("--busy-seconds", type=int, default=3600, help="the longest the busy processes run")
    args = parser.parse_args()
    work = Path(args.work).resolve()
    build = Path(args.build).resolve()
    repo = Path(__file__).resolve().parents[2]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(build / "src" / "python"), str(repo / "python")]))
    export(args, work)
    names = ["open"] + [q.name for q in QUERIES if not args.only or q.name in args.only]
    loading = not args.only or LOAD_CSV in args.only
    ordered = {q.name: q.ordered for q in QUERIES} | {"open": True}
    best = {name: {engine: math.inf for engine in ENGINES} for name in names}
    peaks = {name: {engine: 0.0 for engine in ENGINES} for name in names}
    agree = {}
    loads = {}
    with busy_cores(args.busy, args.busy_seconds):
        for _ in range(args.repeats):
            for name in names:
                answers = {}
                for engine in ENGINES:
                    answers[engine] = run_child(engine, work, name, args.rounds, env, build)
                    best[name][engine] = min(best[name][engine], answers[engine]["seconds"])
                    peaks[name][engine] = max(peaks[name][engine], answers[engine]["peak_mb"])
                loads[name] = os.getloadavg()[0]
                agree[name] = same_rows(answers["ombrel"]["rows"], answers["kuzu"]["rows"], ordered[name])
                if not agree[name]:
                    print(f"rows differ for {name}:\n ours {answers['ombrel']['rows'][:5]}\n "
                          f"peer {answers['kuzu']['rows'][:5]}", file=sys.stderr)
        if loading:
            best[LOAD_CSV], peaks[LOAD_CSV], agree[LOAD_CSV] = load_relationships(args, work, build, env)
            loads[LOAD_CSV] = os.getloadavg()[0]
            names.append(LOAD_CSV)
    load = os.getloadavg()
    for name in names:
        ours, peer = best[name]["ombrel"], best[name]["kuzu"]
        print(f"FIGURE peer_{name} {peer / ours:.3g}  ours_ms={ours * 1e3:.3f} peer_ms={peer * 1e3:.3f} "
              f"ours_peak_mb={peaks[name]['ombrel']:.0f} peer_peak_mb={peaks[name]['kuzu']:.0f} "
              f"rows_agree={'yes' if agree[name] else 'NO'} load={loads[name]:.1f}")
    print(table_peak_line(names, peaks))
    print(f"load_average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    return 0 if all(agree.values()) else 1


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "child":
        child(sys.argv[2], Path(sys.argv[3]), sys.argv[4], int(sys.argv[5]))
    elif len(sys.argv) > 1 and sys.argv[1] == "copy-child":
        copy_child(Path(sys.argv[2]))
    elif len(sys.argv) > 1 and sys.argv[1] == "first-write-child":
        peer_first_write_child(Path(sys.argv[2]), sys.argv[3])
    else:
        sys.exit(main())
