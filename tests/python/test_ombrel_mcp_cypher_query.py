"""The read-only cypher_query tool as an agent meets it: the graph test server over stdio, driven
by the independent `mcp` client."""
import json
import pathlib

import jsonschema

from stdio_session import run_session, text_of

TRACKS = "CREATE (:Track {title: 'Blue'}), (:Track {title: 'Amber'}), (:Track {title: 'Cobalt'})"
SCHEMAS = pathlib.Path(__file__).resolve().parents[1] / "data" / "ombrel_mcp" / "schemas"


def serve(tmp_path, body):
    """Runs `body` against the test server serving a file of three Track nodes."""
    return run_session(tmp_path, "ombrel_mcp_test_server", body, args=[str(tmp_path / "tracks.omb"), TRACKS])


def test_golden_schemas_are_valid_2020_12_schemas():
    for name in ("ReadCypherArgs", "CypherArgs", "ReloadGraphArgs"):
        schema = json.loads((SCHEMAS / f"{name}.json").read_text())
        jsonschema.Draft202012Validator.check_schema(schema)
        assert schema["title"] == name


def test_cypher_query_is_listed_read_only(tmp_path):
    async def body(session, _):
        return {tool.name: tool for tool in (await session.list_tools()).tools}

    tools, status, _ = serve(tmp_path, body)
    tool = tools["cypher_query"]
    assert tool.description.startswith("Query, explore, and understand the active knowledge graph with Cypher — ")
    assert "capped at 200 rows, with a notice naming the true total" in tool.description
    golden = json.loads((SCHEMAS / "ReadCypherArgs.json").read_text())
    assert tool.input_schema == golden
    jsonschema.Draft202012Validator.check_schema(tool.input_schema)
    assert status == "0"


def test_cypher_query_calls(tmp_path):
    async def body(session, _):
        titles = await session.call_tool("cypher_query",
                                         {"query": "MATCH (t:Track) RETURN t.title AS title ORDER BY title"})
        csv = await session.call_tool("cypher_query",
                                      {"query": "MATCH (t:Track) RETURN t.title AS title ORDER BY title FORMAT CSV"})
        created = await session.call_tool("cypher_query", {"query": "CREATE (x:T)"})
        beyond = await session.call_tool("cypher_query", {"query": "RETURN $n AS n", "params": {"n": 9223372036854775808}})
        bound = await session.call_tool("cypher_query", {"query": "RETURN $n AS n", "params": {"n": 9223372036854775807}})
        limited = await session.call_tool("cypher_query",
                                          {"query": "MATCH (t:Track) RETURN t.title LIMIT $n", "params": {"n": 2.0}})
        return titles, csv, created, beyond, bound, limited

    (titles, csv, created, beyond, bound, limited), status, _ = serve(tmp_path, body)
    assert not titles.is_error
    text = text_of(titles)
    assert text.startswith('3 row(s):\ntitle\n"Amber"\n"Blue"\n"Cobalt"\n\n\n— active graph: ')
    assert text.endswith(" · load 1 · clean")
    assert not csv.is_error
    assert text_of(csv).startswith("title\nAmber\nBlue\nCobalt\n\n\n— active graph: ")
    assert created.is_error
    assert text_of(created).startswith("Cypher error: mutation Cypher (CREATE/SET/DELETE/REMOVE/MERGE")
    assert beyond.is_error
    assert text_of(beyond) == "Query parameter $.n integer is outside the signed 64-bit range"
    assert text_of(bound).startswith("1 row(s):\nn\n9223372036854775807\n")
    # A JSON 2.0 arrives as a float, which LIMIT refuses; the refusal says so and what to write.
    assert limited.is_error
    assert ("LIMIT requires a non-negative integer; the count is the float 2.0, not an integer: give it as 2 or wrap "
            "it in toInteger()") in text_of(limited), text_of(limited)
    assert status == "0"
