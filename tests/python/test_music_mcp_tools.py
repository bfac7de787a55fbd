"""The music tools as an agent meets them: `python -m cadentia.mcp_server --graph g.omb` over stdio
under the `mcp` client, on a music graph written by the graph builder."""
import asyncio
import json
import os
import pathlib
import subprocess
import sys

import jsonschema
import pytest
from mcp import ClientSession, StdioServerParameters
from mcp.client.stdio import stdio_client

import _cadentia

WRITER = pathlib.Path(_cadentia.__file__).parent / "write_test_graph"
DATA = pathlib.Path(__file__).resolve().parents[1] / "data"
SCHEMAS = DATA / "music_mcp" / "schemas"

MUSIC_TOOLS = {
    "music_library_profile": ("EmptyArgs",
                              "Return Cadentia's typed curation profile: eligible counts, diversity, quality tiers, "
                              "and per-axis coverage/distributions."),
    "music_curation_policy": ("PolicyArgs", "Resolve a complete, versioned Cadentia playlist policy for one preset."),
    "music_curate_playlist": ("CurateArgs",
                              "Deterministically select, sequence, repair, audit, and explain a playlist. Optional "
                              "storage writes only an exportable, audit-passing result to Cadentia's configured "
                              "store."),
    "music_audit_playlist": ("OrderedPlaylistArgs",
                             "Independently audit ordered Track content hashes against a typed Cadentia policy and "
                             "optional original brief."),
    "music_explain_playlist": ("OrderedPlaylistArgs",
                               "Explain ordered Track content hashes with per-track contributions, transitions, and "
                               "optional seed-relative evidence."),
    "music_playlists_list": ("EmptyArgs",
                             "List compact summaries of playlists in Cadentia's configured store, newest first."),
    "music_playlist_show": ("PlaylistSlugArgs",
                            "Retrieve one stored playlist's ordered tracks and complete curation provenance by "
                            "validated slug."),
    "music_playlist_update": ("PlaylistUpdateArgs",
                              "Update or explicitly clear only the request description of a stored playlist; order "
                              "and provenance remain unchanged."),
    "music_playlist_delete": ("PlaylistDeleteArgs",
                              "Delete a stored playlist's M3U and metadata pair. confirm_slug must exactly match "
                              "slug."),
}

# The default brief with every member written out.
DEFAULT_BRIEF = {"preset": "general", "target_tracks": 25, "target_duration_sec": None, "seed_ids": [],
                 "seed_role": "pinned", "unsupported_intents": []}


def write_graph(base, tracks):
    """A music graph of `tracks` tracks written by the graph builder, at base/g.omb."""
    graph = base / "g.omb"
    subprocess.run([str(WRITER), str(graph), str(base / "root"), str(tracks)], check=True)
    return graph


def configured_home(base):
    """base/home, whose configuration names base/lists as the playlist folder; both paths."""
    home = base / "home"
    home.mkdir()
    lists = base / "lists"
    (home / "config.json").write_text(json.dumps({"config_version": 1, "playlists_dir": str(lists)}))
    return home, lists


def in_session(base, graph, home, body):
    """What `body(session)` returns on an initialized session with the server of `graph` under
    `home`; the server's standard error goes to base/stderr.log."""
    async def main():
        params = StdioServerParameters(command=sys.executable,
                                       args=["-m", "cadentia.mcp_server", "--graph", str(graph)],
                                       env=dict(os.environ, CADENTIA_HOME=str(home)))
        with (base / "stderr.log").open("w") as errlog:
            async with stdio_client(params, errlog=errlog) as (read, write):
                async with ClientSession(read, write) as session:
                    await session.initialize()
                    return await body(session)

    return asyncio.run(main())


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    """What one session on the music graph saw: the listed tools and the replies of two calls."""
    base = tmp_path_factory.mktemp("music")

    async def body(session):
        tools = (await session.list_tools()).tools
        general = await session.call_tool("music_curation_policy", {})
        chill = await session.call_tool("music_curation_policy", {"preset": "chill"})
        return tools, general, chill

    return in_session(base, write_graph(base, 24), base / "home", body)


def test_lists_the_nine_tools_with_their_schemas(served):
    tools, _, _ = served
    listed = {tool.name: tool for tool in tools if tool.name.startswith("music_")}
    assert sorted(listed) == sorted(MUSIC_TOOLS)
    assert "cypher_query" in {tool.name for tool in tools}
    for name, (record, description) in MUSIC_TOOLS.items():
        assert listed[name].description == description
        assert listed[name].input_schema == json.loads((SCHEMAS / f"{record}.json").read_text())
        jsonschema.Draft202012Validator.check_schema(listed[name].input_schema)


def test_the_schemas_accept_the_default_brief_and_the_general_policy(served):
    tools, general, _ = served
    curate = next(tool for tool in tools if tool.name == "music_curate_playlist").input_schema
    policy = json.loads(general.content[0].text)["result"]
    validator = jsonschema.Draft202012Validator(curate)
    validator.validate({"brief": DEFAULT_BRIEF, "policy": policy})
    validator.validate({"brief": {}, "policy": None, "store": {"name": "Evening", "description": None}})
    assert not validator.is_valid({"brief": DEFAULT_BRIEF, "extra": 1})
    assert not validator.is_valid({"brief": {**DEFAULT_BRIEF, "preset": "Focus"}})


def test_the_policy_tool_answers_the_chill_policy(served):
    _, _, chill = served
    assert not chill.is_error
    reply = json.loads(chill.content[0].text)
    assert reply == {"ok": True, "result": json.loads((DATA / "curation" / "preset_chill.json").read_text())}
    assert chill.content[0].text == json.dumps(reply, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


@pytest.fixture(scope="module")
def curation(tmp_path_factory):
    """A session that curates, stores, audits and explains on a 96-track music graph, whose
    configuration names its own playlist folder."""
    base = tmp_path_factory.mktemp("curation")
    home, lists = configured_home(base)
    brief = {"target_tracks": 10}

    async def body(session):
        calls = {}
        calls["plain"] = await session.call_tool("music_curate_playlist", {"brief": brief})
        calls["integral"] = await session.call_tool("music_curate_playlist", {"brief": {"target_tracks": 10.0}})
        calls["fraction"] = await session.call_tool("music_curate_playlist", {"brief": {"target_tracks": 10.5}})
        calls["stored"] = await session.call_tool(
            "music_curate_playlist", {"brief": brief, "store": {"name": "Road trip", "description": "for the drive"}})
        ids = json.loads(calls["plain"].content[0].text)["result"]["curated"]["track_ids"]
        calls["audit"] = await session.call_tool("music_audit_playlist", {"track_ids": ids, "brief": brief})
        calls["explain"] = await session.call_tool("music_explain_playlist", {"track_ids": ids})
        calls["empty"] = await session.call_tool("music_audit_playlist", {"track_ids": []})
        calls["unknown"] = await session.call_tool("music_explain_playlist", {"track_ids": ids, "zzz": 1})
        return calls

    return in_session(base, write_graph(base, 96), home, body), lists


def reply_of(result):
    assert not result.is_error, result.content[0].text
    text = result.content[0].text
    assert text == json.dumps(json.loads(text), sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return json.loads(text)


def test_a_curation_without_store_answers_only_the_playlist(curation):
    calls, lists = curation
    reply = reply_of(calls["plain"])
    assert reply["ok"] is True
    assert reply["result"]["stored"] is None
    assert "store_skipped" not in reply["result"]
    curated = reply["result"]["curated"]
    assert curated["exportable"] is True and curated["audit"]["passed"] is True
    assert len(curated["track_ids"]) == 10


def test_an_integral_number_is_an_integer_and_a_fraction_is_refused(curation):
    calls, _ = curation
    assert reply_of(calls["integral"]) == reply_of(calls["plain"])
    assert calls["fraction"].is_error
    assert "floating point `10.5`" in calls["fraction"].content[0].text


def test_a_stored_curation_writes_the_playlist_and_its_provenance(curation):
    calls, lists = curation
    result = reply_of(calls["stored"])["result"]
    assert result["curated"] == reply_of(calls["plain"])["result"]["curated"]
    stored = result["stored"]
    assert stored == {"slug": "road-trip", "m3u8_path": str(lists / "road-trip.m3u8"),
                      "meta_path": str(lists / "road-trip.meta.json")}
    assert pathlib.Path(stored["m3u8_path"]).read_text().startswith("#EXTM3U")
    meta = json.loads(pathlib.Path(stored["meta_path"]).read_text())
    assert meta["name"] == "Road trip" and meta["request"] == "for the drive"
    assert meta["ids"] == result["curated"]["track_ids"]
    assert meta["curation"]["brief"] == result["curated"]["brief"]


def test_audit_and_explain_judge_the_curated_order(curation):
    calls, _ = curation
    curated = reply_of(calls["plain"])["result"]["curated"]
    audit = reply_of(calls["audit"])["result"]
    assert audit == curated["audit"]
    explanation = reply_of(calls["explain"])["result"]
    assert [track["content_hash"] for track in explanation["tracks"]] == curated["track_ids"]


def test_audit_refusals_are_replies_and_bad_arguments_errors(curation):
    calls, _ = curation
    assert reply_of(calls["empty"]) == {
        "ok": False, "error": {"code": "cadentia_error", "message": "playlist error: track_ids must not be empty"}}
    assert calls["unknown"].is_error
    assert calls["unknown"].content[0].text == (
        "invalid arguments: unknown field `zzz`, expected one of `track_ids`, `preset`, `brief`, `policy`")


@pytest.fixture(scope="module")
def store_session(tmp_path_factory):
    """A session that profiles its graph, then stores one curation and lists, shows, updates and
    deletes it, with a corrupt record beside it in the configured playlist folder."""
    base = tmp_path_factory.mktemp("store")
    home, lists = configured_home(base)

    async def body(session):
        calls = {}

        async def call(label, tool, arguments=None):
            calls[label] = await session.call_tool(tool, arguments)

        await call("profile", "music_library_profile")
        await call("profile limit", "music_library_profile", {"limit": 5})
        await call("empty list", "music_playlists_list", {})
        await call("curate", "music_curate_playlist",
                   {"brief": {"target_tracks": 10}, "store": {"name": "Road trip", "description": "drive"}})
        (lists / "broken.meta.json").write_text("{")
        await call("list", "music_playlists_list")
        await call("show", "music_playlist_show", {"slug": "road-trip"})
        await call("show bad slug", "music_playlist_show", {"slug": "Road Trip"})
        calls["m3u8 before"] = (lists / "road-trip.m3u8").read_bytes()
        await call("update both", "music_playlist_update",
                   {"slug": "road-trip", "description": "x", "clear_description": True})
        await call("update clear", "music_playlist_update",
                   {"slug": "road-trip", "clear_description": True})
        calls["m3u8 after"] = (lists / "road-trip.m3u8").read_bytes()
        await call("delete case", "music_playlist_delete",
                   {"slug": "road-trip", "confirm_slug": "Road-Trip"})
        await call("delete force", "music_playlist_delete",
                   {"slug": "road-trip", "confirm_slug": "road-trip", "force": True})
        await call("delete", "music_playlist_delete", {"slug": "road-trip", "confirm_slug": "road-trip"})
        await call("delete again", "music_playlist_delete",
                   {"slug": "road-trip", "confirm_slug": "road-trip"})
        await call("list after", "music_playlists_list")
        return calls

    return in_session(base, write_graph(base, 96), home, body), lists


def playlist_failure(text):
    return {"ok": False, "error": {"code": "cadentia_error", "message": "playlist error: " + text}}


def test_the_profile_counts_the_served_library(store_session):
    calls, _ = store_session
    profile = reply_of(calls["profile"])["result"]
    assert profile["tracks"] == 96
    assert isinstance(profile["quality_tiers"], dict) and isinstance(profile["aggression_models"], dict)
    assert all(set(summary) == {"present", "total", "mean", "min", "p25", "median", "p75", "max"}
               for summary in profile["stats"].values())
    assert calls["profile limit"].is_error
    assert calls["profile limit"].content[0].text == (
        "invalid arguments: unknown field `limit`, there are no fields")


def test_the_list_summarises_the_stored_curation(store_session):
    calls, _ = store_session
    assert reply_of(calls["empty list"]) == {"ok": True, "result": []}
    listed = reply_of(calls["list"])["result"]
    assert len(listed) == 1
    summary = listed[0]
    assert set(summary) == {"name", "slug", "created_at", "request", "n_tracks", "total_duration_sec", "preset",
                            "audit_passed"}
    assert (summary["name"], summary["slug"], summary["request"]) == ("Road trip", "road-trip", "drive")
    assert summary["preset"] == "general" and summary["audit_passed"] is True
    assert summary["n_tracks"] == 10


def test_show_and_update_read_and_rewrite_the_record(store_session):
    calls, _ = store_session
    shown = reply_of(calls["show"])["result"]
    curated = reply_of(calls["curate"])["result"]["curated"]
    assert [track["content_hash"] for track in shown["tracks"]] == curated["track_ids"]
    assert shown["curation"]["audit"] == curated["audit"]
    assert reply_of(calls["show bad slug"]) == playlist_failure("invalid playlist slug 'Road Trip'")
    assert reply_of(calls["update both"]) == playlist_failure(
        "pass exactly one of description or clear_description=true")
    cleared = reply_of(calls["update clear"])["result"]
    assert cleared["request"] is None
    assert cleared == {**shown, "request": None}
    assert calls["m3u8 after"] == calls["m3u8 before"]


def test_delete_needs_the_slug_twice(store_session):
    calls, lists = store_session
    assert reply_of(calls["delete case"]) == playlist_failure("confirm_slug must exactly match slug")
    assert calls["delete force"].is_error
    assert calls["delete force"].content[0].text == (
        "invalid arguments: unknown field `force`, expected `slug` or `confirm_slug`")
    assert reply_of(calls["delete"]) == {"ok": True, "result": {"deleted": True, "slug": "road-trip"}}
    assert reply_of(calls["delete again"]) == {"ok": True, "result": {"deleted": False, "slug": "road-trip"}}
    assert reply_of(calls["list after"]) == {"ok": True, "result": []}
    assert sorted(path.name for path in lists.iterdir()) == ["broken.meta.json"]
