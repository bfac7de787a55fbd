"""The newcomer's road: the demo's steps and the README's runnable blocks, on the generated
sample library, with the command line run in a child interpreter."""

import json
import os
import pathlib
import re
import shutil
import stat
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def sample_library(tmp_path_factory):
    if shutil.which("ffmpeg") is None:
        pytest.skip("ffmpeg is needed to make the sample library")
    library = tmp_path_factory.mktemp("sample") / "demo-library"
    subprocess.run(["bash", str(ROOT / "scripts" / "demo-library"), str(library)], check=True)
    return library


@pytest.fixture
def cadentia_command(tmp_path):
    """A `cadentia` executable that runs this build's command line."""
    folder = tmp_path / "bin"
    folder.mkdir()
    command = folder / "cadentia"
    path = os.pathsep.join(os.path.abspath(p) for p in sys.path if p)
    command.write_text(
        "#!/bin/sh\n"
        f"PYTHONPATH='{path}' exec '{sys.executable}' -c "
        "'import sys, _cadentia; sys.exit(_cadentia._run_cli(sys.argv[1:]))' \"$@\"\n")
    command.chmod(command.stat().st_mode | stat.S_IXUSR)
    return command


def test_the_demo_ends_in_a_stored_audited_playlist(sample_library, cadentia_command, tmp_path):
    build = tmp_path / "build"
    build.mkdir()
    shutil.copytree(sample_library, build / "demo-library")
    env = {**os.environ, "CADENTIA": str(cadentia_command)}
    env.pop("LASTFM_API_KEY", None)
    done = subprocess.run(["bash", str(ROOT / "scripts" / "demo-run"), str(build)],
                          capture_output=True, text=True, env=env)
    assert done.returncode == 0, done.stdout + done.stderr
    playlists = build / "demo-home" / "playlists"
    meta = json.loads((playlists / "demo.meta.json").read_text())
    assert meta["n_tracks"] == 8
    assert meta["curation"]["audit"]["passed"] is True
    entries = [line for line in (playlists / "demo.m3u8").read_text().splitlines() if line.endswith(".mp3")]
    assert len(entries) == 8 and all(pathlib.Path(entry).is_file() for entry in entries)
    assert (build / "demo-fast.m3u8").read_text().startswith("#EXTM3U\n")
    assert f"The curated playlist: {playlists / 'demo.m3u8'}" in done.stdout


def runnable_commands(readme):
    """The "$" lines of every block the README marks as runnable, in order."""
    commands = []
    for block in re.findall(r"<!-- runnable[^>]*-->\n```[a-z]*\n(.*?)```", readme, re.S):
        commands += [line[2:] for line in block.splitlines() if line.startswith("$ ")]
    return commands


def test_the_readme_first_run_runs_as_shown(sample_library, cadentia_command, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    shutil.copytree(sample_library, home / "Music")
    commands = runnable_commands((ROOT / "README.md").read_text(encoding="utf-8"))
    assert commands[0] == "cadentia sources add ~/Music" and len(commands) >= 5
    env = {**os.environ, "HOME": str(home), "PATH": f"{cadentia_command.parent}{os.pathsep}{os.environ['PATH']}"}
    for name in ("CADENTIA_HOME", "LASTFM_API_KEY"):
        env.pop(name, None)
    for command in commands:
        done = subprocess.run(["bash", "-c", command], capture_output=True, text=True, env=env, cwd=home)
        assert done.returncode == 0, f"{command}\n{done.stdout}{done.stderr}"
    assert (home / ".cadentia" / "playlists" / "first.m3u8").is_file()


def test_a_query_error_shows_its_line_and_a_caret_under_the_word(cadentia_command, tmp_path):
    writer = pathlib.Path(__import__("_cadentia").__file__).parent / "write_test_graph"
    graph, library = tmp_path / "g.omb", tmp_path / "lib"
    subprocess.run([str(writer), str(graph), str(library), "4"], check=True, capture_output=True)
    done = subprocess.run([str(cadentia_command), "playlist", str(library), str(graph), "--cypher",
                           "MATCH (t:Track) RETRUN t", "--out", str(tmp_path / "o.m3u8")],
                          capture_output=True, text=True)
    assert done.returncode == 1
    assert done.stderr == ("error: graph error: cypher query failed: Cypher syntax error at line 1, col 17: "
                           "Unexpected token at start of clause: RETRUN\n"
                           "   MATCH (t:Track) RETRUN t\n"
                           "                   ^\n")
