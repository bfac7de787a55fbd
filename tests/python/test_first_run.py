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
    """A `cadentia` executable that runs this build's command line, and beside it a
    `cadentia-mcp-server` that runs its music server."""
    folder = tmp_path / "bin"
    folder.mkdir()
    path = os.pathsep.join(os.path.abspath(p) for p in sys.path if p)
    for name, function in (("cadentia", "_run_cli"), ("cadentia-mcp-server", "_run_mcp_server")):
        command = folder / name
        command.write_text(
            "#!/bin/sh\n"
            f"PYTHONPATH='{path}' exec '{sys.executable}' -c "
            f"'import sys, _cadentia; sys.exit(_cadentia.{function}(sys.argv[1:]))' \"$@\"\n")
        command.chmod(command.stat().st_mode | stat.S_IXUSR)
    return folder / "cadentia"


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


def readme_user(sample_library, cadentia_command, home, cadentia_home=None):
    """The README's reader: the sample library in ~/Music, this build's commands on the path and,
    when given, a CADENTIA_HOME of their own. Returns the environment to run commands in."""
    home.mkdir()
    shutil.copytree(sample_library, home / "Music")
    env = {**os.environ, "HOME": str(home), "PATH": f"{cadentia_command.parent}{os.pathsep}{os.environ['PATH']}"}
    for name in ("CADENTIA_HOME", "LASTFM_API_KEY"):
        env.pop(name, None)
    if cadentia_home is not None:
        env["CADENTIA_HOME"] = str(cadentia_home)
    return env


def run_as_written(commands, env, cwd):
    for command in commands:
        done = subprocess.run(["bash", "-c", command], capture_output=True, text=True, env=env, cwd=cwd)
        assert done.returncode == 0, f"{command}\n{done.stdout}{done.stderr}"


@pytest.mark.parametrize("own_home", [False, True])
def test_the_readme_first_run_runs_as_shown(sample_library, cadentia_command, tmp_path, own_home):
    home = tmp_path / "home"
    cadentia_home = tmp_path / "elsewhere" if own_home else None
    env = readme_user(sample_library, cadentia_command, home, cadentia_home)
    commands = runnable_commands((ROOT / "README.md").read_text(encoding="utf-8"))
    assert commands[0] == "cadentia sources add ~/Music" and len(commands) >= 7
    assert any("--selftest" in command for command in commands)
    run_as_written(commands, env, home)
    assert ((cadentia_home or home / ".cadentia") / "playlists" / "first.m3u8").is_file()


def example_commands(readme):
    """The command lines of the README's block of commands, without their comments."""
    block = re.search(r"## Commands\n\n```\n(.*?)```", readme, re.S).group(1)
    return [line.split("  #")[0].strip() for line in block.splitlines() if line.startswith("cadentia ")]


def test_every_example_command_runs_on_the_sample_library(sample_library, cadentia_command, tmp_path):
    """After the first run, every command of the README's list that needs nothing of the reader's
    own exits 0 as written: not the two whose arguments are for the reader to fill, nor the
    enrichment, which needs a Last.fm key and the network."""
    home = tmp_path / "home"
    env = readme_user(sample_library, cadentia_command, home)
    run_as_written(runnable_commands((ROOT / "README.md").read_text(encoding="utf-8"))[:3], env, home)
    commands = example_commands((ROOT / "README.md").read_text(encoding="utf-8"))
    runnable = [c for c in commands if "<" not in c and not c.startswith("cadentia enrich")]
    assert len(commands) - len(runnable) == 3 and "cadentia curate --preset focus --tracks 20 --name focus" in runnable
    run_as_written(runnable, env, home)
    assert (home / ".cadentia" / "playlists" / "focus.m3u8").is_file()
    assert (home / ".claude" / "skills" / "cadentia-playlist" / "SKILL.md").is_file()


NAMED = re.compile(r"([a-z_]+(?:\.[a-z_]+)?) (\S+) → ([^\s,;]+)")


def test_every_preset_fills_the_examples_and_a_refusal_names_what_to_relax(sample_library, cadentia_command,
                                                                            tmp_path):
    """On the sample library each preset gives eight tracks; asked for more than its rules leave,
    each refuses naming members with the values that keep enough, and a request with those values
    is stored."""
    home = tmp_path / "home"
    env = readme_user(sample_library, cadentia_command, home)
    run_as_written(["cadentia sources add ~/Music", "cadentia scan --no-enrich", "cadentia build"], env, home)

    def curate(*args):
        return subprocess.run([str(cadentia_command), "curate", *args, "--format", "json"], capture_output=True,
                              text=True, env=env, cwd=home)

    for preset in ["general", "focus", "party", "workout", "chill", "discovery"]:
        assert curate("--preset", preset, "--tracks", "8").returncode == 0, preset
        refused = curate("--preset", preset, "--tracks", "40")
        assert refused.returncode == 1, refused.stdout
        issues = json.loads(refused.stdout)["result"]["audit"]["issues"]
        [message] = [i["message"] for i in issues if i["code"] == "infeasible_selection"]
        assert message.startswith("policy can supply only ") and "the library has 72 tracks" in message, message
        named = NAMED.findall(message)
        assert named, message
        policy = json.loads(subprocess.run([str(cadentia_command), "policy", "--preset", preset], capture_output=True,
                                           text=True, env=env, check=True).stdout)
        tracks = 40
        for member, _, needed in named:
            if member == "target_tracks":
                tracks = int(needed)
            else:
                record, name = member.split(".")
                policy[record][name] = json.loads(needed)
        stored = curate("--preset", preset, "--policy-json", json.dumps(policy), "--tracks", str(tracks),
                        "--name", f"relaxed {preset}")
        assert stored.returncode == 0, (message, stored.stdout, stored.stderr)
        assert json.loads(stored.stdout)["stored"]["m3u8_path"].endswith(f"relaxed-{preset}.m3u8")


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


def test_on_the_sample_library_a_refusal_holds_the_callers_artists_and_a_duration_names_its_count(
        sample_library, cadentia_command, tmp_path):
    """The sample library, scanned once: for each preset, briefs whose artist exclusion or inclusion
    binds are refused without advising to drop it, and the loosened request stores a playlist of the
    allowed artists only, by the command line and by the served tool alike; a focus brief of 1200
    seconds names the track count that meets it, which then passes."""
    sys.path.insert(0, str(ROOT / "tests" / "python"))
    from held_rules import PRESETS, artists_by_size, binding_briefs, refusal_of, relaxed, with_rules

    home = tmp_path / "home"
    env = readme_user(sample_library, cadentia_command, home)
    run_as_written(["cadentia sources add ~/Music", "cadentia scan --no-enrich", "cadentia build"], env, home)
    graph = home / ".cadentia" / "music.omb"
    artists, artist_of = artists_by_size(graph)

    def curate(*args):
        return subprocess.run([str(cadentia_command), "curate", *args, "--format", "json"], capture_output=True,
                              text=True, env=env, cwd=home)

    requests = []
    for preset in PRESETS:
        for label, tracks, change, allowed, held in binding_briefs(artists):
            policy = with_rules(json.loads(subprocess.run([str(cadentia_command), "policy", "--preset", preset],
                                                          capture_output=True, text=True, env=env,
                                                          check=True).stdout), change)
            refused = curate("--preset", preset, "--tracks", str(tracks), "--policy-json", json.dumps(policy))
            assert refused.returncode == 1, (preset, label, refused.stdout)
            message = refusal_of(json.loads(refused.stdout)["result"])
            assert held in message, message
            loosened, count, _ = relaxed(message, policy, tracks)
            stored = curate("--preset", preset, "--tracks", str(count), "--policy-json", json.dumps(loosened),
                            "--name", f"{preset} {label}")
            assert stored.returncode == 0, (message, stored.stdout, stored.stderr)
            ids = json.loads(stored.stdout)["result"]["track_ids"]
            assert ids and {artist_of[i] for i in ids} <= allowed, (preset, label)
            requests.append((preset, tracks, policy, count, loosened, message, allowed))

    served = served_replies(home, graph, env, requests)
    for (preset, _, _, _, _, message, allowed), (refusal, stored) in zip(requests, served):
        assert refusal == message, preset
        assert stored["ok"] and stored["result"]["stored"] is not None, (message, stored)
        assert {artist_of[i] for i in stored["result"]["curated"]["track_ids"]} <= allowed

    refused = curate("--preset", "focus", "--duration-sec", "1200")
    assert refused.returncode == 1
    message = refusal_of(json.loads(refused.stdout)["result"])
    found = re.search(r"; for the 1200s asked, target_tracks 25 → (\d+) meets it with the policy as it is \(25 is "
                      r"the target_tracks of a brief that names none\)$", message)
    assert found, message
    met = curate("--preset", "focus", "--duration-sec", "1200", "--tracks", found.group(1), "--name", "long focus")
    assert met.returncode == 0, (message, met.stdout, met.stderr)
    assert json.loads(met.stdout)["result"]["audit"]["total_duration_sec"] >= 1200


def served_replies(home, graph, env, requests):
    """Each request's refusal and its loosened, stored form, through one session of the real
    server under the `mcp` client."""
    import asyncio
    from mcp import ClientSession, StdioServerParameters
    from mcp.client.stdio import stdio_client

    server = cadentia_server(env)

    async def main():
        params = StdioServerParameters(command=str(server), args=["--graph", str(graph)], env=env)
        with (home / "server.log").open("w") as errlog:
            async with stdio_client(params, errlog=errlog) as (read, write):
                async with ClientSession(read, write) as session:
                    await session.initialize()
                    replies = []
                    for preset, tracks, policy, count, loosened, _, _ in requests:
                        refused = json.loads((await session.call_tool("music_curate_playlist", {
                            "brief": {"preset": preset, "target_tracks": tracks}, "policy": policy})).content[0].text)
                        [refusal] = [i["message"] for i in refused["result"]["curated"]["audit"]["issues"]
                                     if i["code"] == "infeasible_selection"]
                        stored = json.loads((await session.call_tool("music_curate_playlist", {
                            "brief": {"preset": preset, "target_tracks": count}, "policy": loosened,
                            "store": {"name": f"{preset} {tracks} served"}})).content[0].text)
                        replies.append((refusal, stored))
                    return replies

    return asyncio.run(main())


def cadentia_server(env):
    """The `cadentia-mcp-server` beside the `cadentia` command on the environment's path."""
    for folder in env["PATH"].split(os.pathsep):
        candidate = pathlib.Path(folder) / "cadentia-mcp-server"
        if candidate.is_file():
            return candidate
    raise AssertionError("no cadentia-mcp-server on the path")
