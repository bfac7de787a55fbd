"""graph_overview as an agent meets it: the graph test server over stdio, driven by the
independent `mcp` client."""
import json
import pathlib
import re

import jsonschema

from stdio_session import run_session, text_of

TRACKS = "CREATE (:Track {title: 'Blue'})-[:NEXT]->(:Track {title: 'Amber'})"
SCHEMAS = pathlib.Path(__file__).resolve().parents[1] / "data" / "ombrel_mcp" / "schemas"
MISMATCH = "invalid arguments: data did not match any variant of untagged enum DetailSelection"


def serve(tmp_path, body):
    """Runs `body` against the test server serving a file of two joined Track nodes."""
    return run_session(tmp_path, "ombrel_mcp_test_server", body, args=[str(tmp_path / "g.omb"), TRACKS])


def without_age(text):
    """`text` with the header's age attribute blanked, as two calls may fall in different seconds."""
    return re.sub(r' age="[^"]*"', ' age=""', text, count=1)


def test_graph_overview_is_listed(tmp_path):
    async def body(session, _):
        return {tool.name: tool for tool in (await session.list_tools()).tools}

    tools, status, _ = serve(tmp_path, body)
    tool = tools["graph_overview"]
    assert tool.description.startswith("Inspect and explore the active graph's schema — start here")
    assert tool.description.endswith("pass types=[...] / connections=true|[...] / cypher=true|[...] for drill-down.")
    schema = tool.input_schema
    assert schema == json.loads((SCHEMAS / "OverviewArgs.json").read_text())
    jsonschema.Draft202012Validator.check_schema(schema)
    assert schema["title"] == "OverviewArgs"
    assert sorted(schema["properties"]) == ["connections", "cypher", "types"]
    assert "required" not in schema or schema["required"] == []
    assert "DetailSelection" in schema["$defs"]
    validator = jsonschema.Draft202012Validator(schema)
    assert validator.is_valid({"connections": True, "cypher": ["MATCH"], "types": None})
    assert not validator.is_valid({"cypher": "MATCH"})
    assert status == "0"


def test_graph_overview_calls(tmp_path):
    async def body(session, _):
        bare = await session.call_tool("graph_overview")
        empty = await session.call_tool("graph_overview", {})
        not_bare = await session.call_tool("graph_overview", {"types": []})
        typed = await session.call_tool("graph_overview", {"types": ["Track"]})
        unknown = await session.call_tool("graph_overview", {"types": ["Nope"]})
        plain = await session.call_tool("graph_overview", {"cypher": "MATCH"})
        return bare, empty, not_bare, typed, unknown, plain

    (bare, empty, not_bare, typed, unknown, plain), status, _ = serve(tmp_path, body)
    assert not bare.is_error
    text = text_of(bare)
    header, _, description = text.partition("\n")
    assert re.fullmatch(r'<active_graph root="' + re.escape(str(tmp_path / "g.omb")) +
                        r'" built_at="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ" age="\d+s" file_saved="[^"]+" load="1" '
                        r'state="clean"/>', header), header
    assert description.startswith("<")
    assert without_age(text_of(empty)) == without_age(text)
    assert without_age(text_of(not_bare)) == without_age(text)
    assert not typed.is_error and "Track" in text_of(typed)
    assert unknown.is_error and text_of(unknown).startswith("graph_overview error: ")
    assert plain.is_error and text_of(plain) == MISMATCH
    assert status == "0"
