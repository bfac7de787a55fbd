import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

import ombrel
from test_ombrel_query import TITLES, graph_file, library  # noqa: F401 (fixtures)
from test_scan import run_cli

REPO = Path(__file__).resolve().parents[2]
GUIDE = REPO / "AGENT-GUIDE.md"
ONE_LINER = re.compile(r"^\s*(\S+ -c 'import json,sys,ombrel;.*' <graph\.omb> '<cypher>')$", re.MULTILINE)


def expected_program():
    """The console entry beside the running interpreter, as the kernel names it, else the interpreter."""
    interpreter = Path(os.path.realpath(sys.executable))
    beside = interpreter.parent / "cadentia"
    return str(beside) if beside.is_file() else str(interpreter)


def install_skill(root, home):
    env = {**os.environ, "CADENTIA_HOME": str(home)}
    code = "import sys, _cadentia; sys.exit(_cadentia._run_cli(sys.argv[1:]))"
    done = subprocess.run([sys.executable, "-c", code, "skill", "install", "--dir", str(root)],
                          capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stderr
    return done.stdout, (root / "cadentia-playlist" / "SKILL.md").read_text(encoding="utf-8")


def test_skill_from_python(tmp_path):
    out, skill = install_skill(tmp_path / "skills", tmp_path / "home")
    program = expected_program()
    assert f"  cli path:     {program}\n" in out
    assert f"`{shlex.quote(program)}`" in skill or f"`'{program}'`" in skill
    assert "<path to a built cadentia binary>" not in skill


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


def test_every_cookbook_query_runs_and_finds_rows(graph_file):  # noqa: F811
    queries = cookbook()
    assert len(queries) >= 5
    graph = ombrel.load(graph_file)
    for query in queries:
        rows = graph.cypher(query.strip()).to_dicts()
        assert rows, query
