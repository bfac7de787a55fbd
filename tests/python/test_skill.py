import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

import ombrel
import pytest
from test_ombrel_query import TITLES, graph_file, library, write_tagged_tone  # noqa: F401 (fixtures)
from test_scan import run_cli

REPO = Path(__file__).resolve().parents[2]
GUIDE = REPO / "AGENT-GUIDE.md"
ONE_LINER = re.compile(r"^\s*(\S+ -c 'import json,sys,ombrel;.*' <graph\.omb> '<cypher>')$", re.MULTILINE)


def expected_program(interpreter):
    """The console entry beside the interpreter as Python names it, else that interpreter."""
    interpreter = Path(interpreter)
    beside = interpreter.parent / "cadentia"
    return str(beside) if beside.is_file() else str(interpreter)


def install_skill(root, home, interpreter=sys.executable):
    env = {**os.environ, "CADENTIA_HOME": str(home), "PYTHONPATH": os.pathsep.join(sys.path)}
    code = "import sys, _cadentia; sys.exit(_cadentia._run_cli(sys.argv[1:]))"
    done = subprocess.run([str(interpreter), "-c", code, "skill", "install", "--dir", str(root)],
                          capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
    return done.stdout, (root / "cadentia-playlist" / "SKILL.md").read_text(encoding="utf-8")


def program_in(skill):
    line = next(line for line in skill.splitlines() if "Command line: `cadentia` when" in line)
    following = skill[skill.index(line) + len(line):]
    return shlex.split(re.search(r"`([^`]*)`", following).group(1))[0]


def test_skill_from_python(tmp_path):
    out, skill = install_skill(tmp_path / "skills", tmp_path / "home")
    program = expected_program(sys.executable)
    assert f"  cli path:     {program}\n" in out
    assert program_in(skill) == program


def test_skill_from_a_virtual_environment_names_its_console_entry(tmp_path):
    """A copied interpreter, as `venv --copies` lays it out, with the console entry beside it."""
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--copies", "--without-pip", str(venv)], check=True)
    interpreter = venv / "bin" / Path(os.path.realpath(sys.executable)).name
    entry = venv / "bin" / "cadentia"
    entry.write_text("#!/bin/sh\n")
    out, skill = install_skill(tmp_path / "skills", tmp_path / "home", interpreter)
    assert f"  cli path:     {entry}\n" in out
    assert program_in(skill) == str(entry)
    runner = next(line for line in skill.splitlines() if "import json,sys,ombrel" in line)
    assert shlex.split(runner)[0] == str(venv / "bin" / "python")


def test_the_one_liner_of_the_installed_skill_prints_json_rows(tmp_path, graph_file):  # noqa: F811
    _, skill = install_skill(tmp_path / "skills", tmp_path / "home")
    template = ONE_LINER.search(skill).group(1)
    interpreter = shlex.split(template)[0]
    assert os.path.isabs(interpreter) or interpreter == "python3"
    query = "MATCH (t:Track) RETURN t.title AS title ORDER BY title"
    command = template.replace("<graph.omb>", shlex.quote(str(graph_file))).replace("'<cypher>'", shlex.quote(query))
    done = subprocess.run(shlex.split(command), capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == [{"title": title} for title in TITLES]


def cookbook():
    return re.findall(r"```cypher\n(.*?)```", GUIDE.read_text(encoding="utf-8"), re.DOTALL)


def labels_in(query):
    return set(re.findall(r"\(\w*:(\w+)", query))


@pytest.fixture(scope="module")
def versions_graph(library):  # noqa: F811
    """A library of the fixture's tones plus a second version of one of them, built into a graph."""
    root = library.parent / "with_versions"
    for title, artist, album, frequency in [("Drift", "Velvet Grid", "Afterhours", 349),
                                            ("Drift", "Velvet Grid", "Live at Dusk", 370),
                                            ("Blue Hour", "Aurora Lines", "Daybreak", 294)]:
        write_tagged_tone(root / album / f"{title}.mp3", title, artist, album, frequency)
    out = library.parent / "versions.omb"
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("CADENTIA_HOME", str(library.parent / "versions_home"))
        patch.delenv("LASTFM_API_KEY", raising=False)
        done = run_cli("scan", str(root), "--no-enrich")
        assert done.returncode == 0, done.stderr
        done = run_cli("build", str(root), str(out))
        assert done.returncode == 0, done.stderr
    return out


def test_every_cookbook_query_runs_and_names_real_properties(graph_file, versions_graph):  # noqa: F811
    """Each query finds rows with a value in every column; on the fixture's library, which holds no
    song twice, a query that asks for a node type it has none of finds nothing."""
    queries = cookbook()
    assert len(queries) >= 5
    small = ombrel.load(graph_file)
    versions = ombrel.load(versions_graph)
    assert "Song" in versions.node_types
    for query in queries:
        if not labels_in(query) <= set(small.node_types):
            assert small.cypher(query.strip()).to_dicts() == [], query
        rows = versions.cypher(query.strip()).to_dicts()
        assert rows, query
        for column in rows[0]:
            assert any(row[column] is not None for row in rows), (query, column)
