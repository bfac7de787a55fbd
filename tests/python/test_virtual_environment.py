"""An installation in an ordinary virtual environment, as a newcomer makes one: its `bin/python` is
a link to the base interpreter, the entries sit beside it, and the environment's folder is
not on the search path. The environment imports this build through a `.pth` file, and its entries
are what pip installs: the package's `cadentia` script with the environment's interpreter in its
first line, and the script pip writes for the `cadentia-mcp-server` console entry point."""
import asyncio
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys

import pytest
from mcp import ClientSession, StdioServerParameters
from mcp.client.stdio import stdio_client

import _cadentia
import cadentia
import ombrel

WRITER = pathlib.Path(_cadentia.__file__).parent / "write_test_graph"
SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "python" / "scripts" / "cadentia"
ENTRIES = {"cadentia-mcp-server": "cadentia.mcp_server"}
BARE_PATH = "/usr/bin:/bin"


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """The environment's folder, holding its interpreter link and the two entries."""
    folder = tmp_path_factory.mktemp("env") / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(folder)], check=True)
    python = folder / "bin" / "python"
    assert python.is_symlink()
    purelib = subprocess.run([str(python), "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                             capture_output=True, text=True, check=True).stdout.strip()
    packages = {pathlib.Path(_cadentia.__file__).parent, pathlib.Path(cadentia.__file__).parents[1],
                pathlib.Path(ombrel.__file__).parents[1]}
    pathlib.Path(purelib, "cadentia_build.pth").write_text("".join(f"{p}\n" for p in sorted(map(str, packages))))
    for name, module in ENTRIES.items():
        entry = folder / "bin" / name
        entry.write_text(f"#!{python}\nimport sys\nfrom {module} import main\n"
                         "if __name__ == '__main__':\n    sys.exit(main())\n")
        entry.chmod(0o755)
    script = folder / "bin" / "cadentia"
    script.write_text(f"#!{python}\n" + SCRIPT.read_text().split("\n", 1)[1])
    script.chmod(0o755)
    return folder


def bare_env(home, **more):
    """An environment as a desktop client starts a program in: a home and a search path that does
    not hold the virtual environment, nothing else."""
    return {"HOME": str(home), "PATH": BARE_PATH, **more}


def run_entry(venv, home, *args, **more):
    done = subprocess.run([str(venv / "bin" / "cadentia"), *args], capture_output=True, text=True,
                          env=bare_env(home, **more))
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def write_graph(base, tracks):
    graph = base / "music.omb"
    subprocess.run([str(WRITER), str(graph), str(base / "root"), str(tracks)], check=True)
    return graph


def test_the_installed_skill_names_the_environments_interpreter_and_entry(tmp_path, venv):
    graph = write_graph(tmp_path, 16)
    out = run_entry(venv, tmp_path / "user", "skill", "install", "--dir", str(tmp_path / "skills"))
    skill = (tmp_path / "skills" / "cadentia-playlist" / "SKILL.md").read_text(encoding="utf-8")
    assert f"  cli path:     {venv / 'bin' / 'cadentia'}\n" in out
    runner = next(line for line in skill.splitlines() if "import json,sys,ombrel" in line).strip()
    assert shlex.split(runner)[0] == str(venv / "bin" / "python")
    query = "MATCH (t:Track) RETURN count(t) AS n"
    command = runner.replace("<graph.omb>", shlex.quote(str(graph))).replace("'<cypher>'", shlex.quote(query))
    done = subprocess.run(shlex.split(command), capture_output=True, text=True, env=bare_env(tmp_path / "user"))
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == [{"n": 16}]


def call(result):
    assert not result.is_error, result.content[0].text
    return json.loads(result.content[0].text)


def test_a_server_started_in_a_bare_environment_stores_where_the_command_line_lists(tmp_path, venv):
    home = tmp_path / "cadentia-home"
    user = tmp_path / "user"
    graph = write_graph(tmp_path, 96)
    run_entry(venv, user, "config", "set", "graph", str(graph), CADENTIA_HOME=str(home))
    out = run_entry(venv, user, "mcp", "install", CADENTIA_HOME=str(home))
    server = pathlib.Path(os.path.realpath(venv / "bin" / "cadentia-mcp-server"))
    assert shlex.split(out.splitlines()[-1]) == ["RUN:", str(server), "--graph", str(graph.resolve())]
    assert f'CADENTIA_HOME="{home}"' in (tmp_path / "cadentia_mcp.env").read_text()

    async def main():
        params = StdioServerParameters(command="env", args=["-i", f"HOME={user}", f"PATH={BARE_PATH}", str(server),
                                                            "--graph", str(graph)], env={})
        with (tmp_path / "stderr.log").open("w") as errlog:
            async with stdio_client(params, errlog=errlog) as (read, write):
                async with ClientSession(read, write) as session:
                    await session.initialize()
                    stored = await session.call_tool("music_curate_playlist", {
                        "brief": {"target_tracks": 10}, "store": {"name": "Evening"}})
                    listed = await session.call_tool("music_playlists_list", {})
                    return call(stored), call(listed)

    stored, listed = asyncio.run(main())
    assert stored["ok"] and stored["result"]["stored"], stored
    assert [entry["slug"] for entry in listed["result"]] == ["evening"]
    assert (home / "playlists" / "evening.m3u8").is_file()
    assert not (user / ".cadentia").exists()
    shown = run_entry(venv, user, "playlists", CADENTIA_HOME=str(home))
    assert "  evening  [10 tracks" in shown


NAMED = re.compile(r"([a-z_]+(?:\.[a-z_]+)?) (\S+) → ([^\s,;]+)")


@pytest.mark.parametrize("shape, ordering", [(["--one-style", "--one-artist"], False), (["--one-artist"], True)])
def test_the_servers_refusal_on_one_artists_library_names_what_to_relax(tmp_path, venv, shape, ordering):
    """The default brief on twelve tracks of one artist, kindred or unrelated, through the installed
    server: the reply names what removed the tracks as the command line and the module do (for
    unrelated tracks the transition minimums their order misses too), and the brief and policy
    those values make are stored."""
    home, user = tmp_path / "cadentia-home", tmp_path / "user"
    graph = tmp_path / "solo.omb"
    subprocess.run([str(WRITER), str(graph), str(tmp_path / "root"), "12", *shape], check=True)
    server = venv / "bin" / "cadentia-mcp-server"

    async def main():
        params = StdioServerParameters(command="env", args=["-i", f"HOME={user}", f"PATH={BARE_PATH}",
                                                            f"CADENTIA_HOME={home}", str(server), "--graph",
                                                            str(graph)], env={})
        with (tmp_path / "stderr.log").open("w") as errlog:
            async with stdio_client(params, errlog=errlog) as (read, write):
                async with ClientSession(read, write) as session:
                    await session.initialize()
                    refused = call(await session.call_tool("music_curate_playlist", {"brief": {}}))
                    issues = refused["result"]["curated"]["audit"]["issues"]
                    [message] = [i["message"] for i in issues if i["code"] == "infeasible_selection"]
                    policy = call(await session.call_tool("music_curation_policy", {}))["result"]
                    brief = {}
                    for member, _, needed in NAMED.findall(message):
                        if member == "target_tracks":
                            brief["target_tracks"] = int(needed)
                        else:
                            record, name = member.split(".")
                            policy[record][name] = json.loads(needed)
                    stored = call(await session.call_tool("music_curate_playlist", {
                        "brief": brief, "policy": policy, "store": {"name": "Solo"}}))
                    return message, stored

    message, stored = asyncio.run(main())
    assert message == _cadentia.curate_playlist(str(graph), {})["audit"]["issues"][-1]["message"]
    assert message.startswith("policy can supply only 2 of 25 requested tracks without relaxing hard constraints; "
                              "the library has 12 tracks, of which eligibility removes 4: "
                              "eligibility.allow_low_quality false → true (removes 4); these bind"), message
    assert ("audit.min_mean_transition_score 0.45 → " in message) == ordering, message
    assert stored["ok"] and stored["result"]["stored"]["slug"] == "solo", stored
    assert (home / "playlists" / "solo.m3u8").is_file()


def test_the_environments_cadentia_package_has_the_curation_functions(tmp_path, venv):
    done = subprocess.run([str(venv / "bin" / "python"), "-c",
                           "import cadentia; print(cadentia.curation_policy()['preset'], cadentia.curate_playlist.__name__)"],
                          capture_output=True, text=True, env=bare_env(tmp_path))
    assert done.returncode == 0, done.stderr
    assert done.stdout == "general curate_playlist\n"
