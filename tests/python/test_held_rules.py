"""A refusal never advises dropping what the caller asked for: on a generated library, for each
preset, briefs whose artist exclusion or inclusion binds are refused naming what that rule leaves
and what else to loosen, and the loosened request stores a playlist that keeps the rule, through
the command line and through the real `cadentia-mcp-server` under the `mcp` client."""
import asyncio
import json
import os
import pathlib
import subprocess
import sys

import pytest
from mcp import ClientSession, StdioServerParameters
from mcp.client.stdio import stdio_client

import _cadentia
from held_rules import PRESETS, artists_by_size, binding_briefs, refusal_of, relaxed, with_rules

WRITER = pathlib.Path(_cadentia.__file__).parent / "write_test_graph"


@pytest.fixture(scope="module")
def library(tmp_path_factory):
    """One generated library of 96 tracks in its own home, shared by the module."""
    base = tmp_path_factory.mktemp("held")
    home = base / "home"
    home.mkdir()
    graph = home / "music.omb"
    subprocess.run([str(WRITER), str(graph), str(base / "root"), "96"], check=True)
    artists, artist_of = artists_by_size(graph)
    return {"base": base, "home": home, "graph": graph, "artists": artists, "artist_of": artist_of}


def cli(library, *args):
    code = "import sys, _cadentia; sys.exit(_cadentia._run_cli(sys.argv[1:]))"
    return subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True,
                          env={**os.environ, "CADENTIA_HOME": str(library["home"])})


def kept_rule(library, stored_ids, allowed):
    assert stored_ids and {library["artist_of"][i] for i in stored_ids} <= allowed


@pytest.mark.parametrize("preset", PRESETS)
def test_the_command_line_holds_the_callers_artists_and_stores_the_loosened_request(library, preset):
    for label, tracks, change, allowed, held in binding_briefs(library["artists"]):
        policy = with_rules(_cadentia.curation_policy(preset), change)
        refused = cli(library, "curate", "--preset", preset, "--tracks", str(tracks), "--policy-json",
                      json.dumps(policy), "--format", "json")
        assert refused.returncode == 1, (label, refused.stdout, refused.stderr)
        message = refusal_of(json.loads(refused.stdout)["result"])
        assert held in message, message
        loosened, count, named = relaxed(message, policy, tracks)
        assert named or count < tracks, message
        stored = cli(library, "curate", "--preset", preset, "--tracks", str(count), "--policy-json",
                     json.dumps(loosened), "--name", f"{preset} {label}", "--format", "json")
        assert stored.returncode == 0, (label, message, stored.stdout, stored.stderr)
        kept_rule(library, json.loads(stored.stdout)["result"]["track_ids"], allowed)


def test_the_server_gives_the_same_refusal_and_stores_the_loosened_request(library):
    """One session over every preset and both briefs: the tool's refusal is the module's, and the
    loosened brief and policy are stored with the rule kept."""
    cases = [(preset, case) for preset in PRESETS for case in binding_briefs(library["artists"])]

    async def body(session):
        replies = []
        for preset, (label, tracks, change, allowed, held) in cases:
            policy = with_rules(_cadentia.curation_policy(preset), change)
            brief = {"preset": preset, "target_tracks": tracks}
            refused = json.loads((await session.call_tool("music_curate_playlist",
                                                          {"brief": brief, "policy": policy})).content[0].text)
            message = refusal_of(refused["result"]["curated"])
            loosened, count, _ = relaxed(message, policy, tracks)
            stored = json.loads((await session.call_tool("music_curate_playlist", {
                "brief": {"preset": preset, "target_tracks": count}, "policy": loosened,
                "store": {"name": f"{preset} {label} served"}})).content[0].text)
            replies.append((preset, brief, policy, held, allowed, message, stored))
        return replies

    async def main():
        params = StdioServerParameters(command=sys.executable,
                                       args=["-m", "cadentia.mcp_server", "--graph", str(library["graph"])],
                                       env=dict(os.environ, CADENTIA_HOME=str(library["home"])))
        with (library["base"] / "stderr.log").open("w") as errlog:
            async with stdio_client(params, errlog=errlog) as (read, write):
                async with ClientSession(read, write) as session:
                    await session.initialize()
                    return await body(session)

    for preset, brief, policy, held, allowed, message, stored in asyncio.run(main()):
        assert held in message, message
        assert message == refusal_of(_cadentia.curate_playlist(str(library["graph"]), brief, policy)), preset
        assert stored["ok"] and stored["result"]["stored"] is not None, (message, stored)
        kept_rule(library, stored["result"]["curated"]["track_ids"], allowed)
