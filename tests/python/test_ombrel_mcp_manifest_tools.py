"""The manifest's Cypher tools as an agent meets them: the graph test server with a manifest,
over stdio, driven by the independent `mcp` client."""
import pathlib

from stdio_session import run_session, text_of

TRACKS = "CREATE (:Track {title: 'Slow', bpm: 90}), (:Track {title: 'Fast', bpm: 128})"
MANIFEST = pathlib.Path(__file__).resolve().parents[1] / "data" / "ombrel_mcp" / "cypher_tools.yaml"


def serve(tmp_path, body):
    """Runs `body` against the test server with the test manifest and two Track nodes."""
    return run_session(tmp_path, "ombrel_mcp_test_server", body,
                       args=[str(tmp_path / "tempo.omb"), TRACKS, str(MANIFEST)])


def test_manifest_tools_are_listed(tmp_path):
    async def body(session, _):
        return {tool.name: tool for tool in (await session.list_tools()).tools}

    tools, status, _ = serve(tmp_path, body)
    assert tools["count_tracks"].description == "How many tracks the library holds."
    assert tools["count_tracks"].input_schema == {"properties": {}, "type": "object"}
    assert tools["by_bpm"].description == "Tracks at or above a tempo."
    # An empty mapping is given the object type, without which the client refuses the listing.
    assert tools["by_bpm"].input_schema == {"type": "object"}
    assert tools["bad"].description is None
    assert "scripted" not in tools
    assert status == "0"


def test_manifest_tools_calls(tmp_path):
    async def body(session, _):
        counted = await session.call_tool("count_tracks")
        fast = await session.call_tool("by_bpm", {"min": 120, "unused": "x"})
        beyond = await session.call_tool("by_bpm", {"min": 9223372036854775808})
        bad = await session.call_tool("bad", {})
        after = await session.call_tool("count_tracks", {})
        return counted, fast, beyond, bad, after

    (counted, fast, beyond, bad, after), status, _ = serve(tmp_path, body)
    assert not counted.is_error and text_of(counted).startswith("1 row(s):\nn\n2\n")
    assert not fast.is_error and text_of(fast).startswith('1 row(s):\ntitle\n"Fast"\n')
    assert "— active graph" not in text_of(fast)
    assert beyond.is_error
    assert text_of(beyond) == "Query parameter $.min integer is outside the signed 64-bit range"
    assert bad.is_error and text_of(bad).startswith("Cypher error: mutation Cypher (CREATE/SET/")
    assert text_of(after) == text_of(counted)
    assert status == "0"
