"""The recipe tools as an agent meets them: the graph test server with a recipe catalog over stdio,
driven by the independent `mcp` client, and the schemas the tools publish."""
import json
import pathlib

import jsonschema

from stdio_session import run_session, text_of

SCHEMAS = pathlib.Path(__file__).resolve().parents[1] / "data" / "ombrel_mcp" / "schemas"
TRACKS = "UNWIND range(1, 12) AS i CREATE (:Track {n: i, title: 'T' + toString(i)})"
NO_VARIABLES = {"type": "object", "additionalProperties": False, "required": [], "properties": {}}
RECIPES = {
    "tracks": {
        "description": "Track queries.",
        "queries": {
            "first": {
                "description": "The first tracks by number.",
                "cypher": "MATCH (t:Track) RETURN t.n AS n, t.title AS title ORDER BY n LIMIT $limit",
                "parameters": {"type": "object", "additionalProperties": False, "required": ["limit"],
                               "properties": {"limit": {"type": "integer", "minimum": 0}}},
            },
            "count": {"description": "How many tracks.", "cypher": "MATCH (t:Track) RETURN count(t) AS tracks",
                      "parameters": NO_VARIABLES},
        },
    },
    "misc": {
        "description": "Other queries.",
        "queries": {"one": {"description": "One row.", "cypher": "RETURN 1 AS one", "parameters": NO_VARIABLES}},
    },
}

SUCCESSES = {
    "ListRecipeQueriesOutput": {"recipes": [{"name": "r", "description": "d", "query_count": 1}]},
    "RunRecipeQueryOutput": {"recipe": "r", "query": "q",
                             "result": {"columns": ["n"], "rows": [[1]], "row_count": 1, "diagnostics": {}}},
}
ENVELOPE = {"code": "unknown_recipe", "message": "Unknown recipe \"x\".", "details": {"recipe": "x"}}


def schema(name):
    return json.loads((SCHEMAS / f"{name}.json").read_text())


def test_published_schemas_are_valid_2020_12_schemas():
    for name in ("ListRecipeQueriesArgs", "RunRecipeQueryArgs", "ListRecipeQueriesOutput", "RunRecipeQueryOutput"):
        document = schema(name)
        jsonschema.Draft202012Validator.check_schema(document)
        assert "title" not in document
    for name, success in SUCCESSES.items():
        validator = jsonschema.Draft202012Validator(schema(name))
        assert validator.is_valid(success), name
        assert validator.is_valid(ENVELOPE), name
        assert not validator.is_valid({"x": 1}), name
    arguments = jsonschema.Draft202012Validator(schema("RunRecipeQueryArgs"))
    assert arguments.is_valid({"recipe": "r", "query": "q", "variables": {}})
    assert not arguments.is_valid({"recipe": "r", "query": "q"})
    assert not arguments.is_valid({"recipe": "r", "query": "q", "variables": {}, "params": {}})


def serve(tmp_path, body):
    """Runs `body` against the test server serving twelve Track nodes and the two recipes of its
    manifest (JSON, which the manifest's YAML reader takes as it stands)."""
    manifest = tmp_path / "recipes_mcp.yaml"
    manifest.write_text(json.dumps({"extensions": {"cypher_recipes": RECIPES}}))
    return run_session(tmp_path, "ombrel_mcp_test_server", body,
                       args=[str(tmp_path / "g.omb"), TRACKS, str(manifest)])


def test_recipe_tools_end_to_end(tmp_path):
    async def body(session, _):
        tools = {tool.name: tool for tool in (await session.list_tools()).tools}
        listed = await session.call_tool("list_recipe_queries", {})
        named = await session.call_tool("list_recipe_queries", {"recipe": "tracks"})
        ran = await session.call_tool("run_recipe_query",
                                      {"recipe": "tracks", "query": "first", "variables": {"limit": 3},
                                       "include_cypher": True})
        unknown = await session.call_tool("run_recipe_query", {"recipe": "tracks", "query": "one", "variables": {}})
        beyond = await session.call_tool("run_recipe_query", {"recipe": "tracks", "query": "first",
                                                              "variables": {"limit": 9223372036854775808}})
        integral = [await session.call_tool("run_recipe_query", {"recipe": "tracks", "query": "first",
                                                                 "variables": {"limit": limit}})
                    for limit in (3.0,)]
        return tools, listed, named, ran, unknown, beyond, integral

    (tools, listed, named, ran, unknown, beyond, integral), status, _ = serve(tmp_path, body)
    for name, record in (("list_recipe_queries", "ListRecipeQueries"), ("run_recipe_query", "RunRecipeQuery")):
        tool = tools[name]
        assert tool.input_schema == schema(f"{record}Args")
        assert tool.output_schema == schema(f"{record}Output")
        assert tool.annotations.read_only_hint is True and tool.annotations.open_world_hint is False
    list_output = jsonschema.Draft202012Validator(schema("ListRecipeQueriesOutput"))
    run_output = jsonschema.Draft202012Validator(schema("RunRecipeQueryOutput"))

    assert not listed.is_error
    assert listed.structured_content == {"recipes": [
        {"name": "misc", "description": "Other queries.", "query_count": 1},
        {"name": "tracks", "description": "Track queries.", "query_count": 2}]}
    assert json.loads(text_of(listed)) == listed.structured_content
    list_output.validate(listed.structured_content)
    assert [q["name"] for q in named.structured_content["recipes"][0]["queries"]] == ["count", "first"]
    list_output.validate(named.structured_content)

    assert not ran.is_error
    run_output.validate(ran.structured_content)
    assert ran.structured_content["result"]["rows"] == [[1, "T1"], [2, "T2"], [3, "T3"]]
    assert ran.structured_content["parameters"] == {"limit": 3}
    assert ran.structured_content["cypher"] == RECIPES["tracks"]["queries"]["first"]["cypher"]
    assert json.loads(text_of(ran)) == ran.structured_content

    # An integral number is an integer to the schema, and the engine gets it as one.
    for result in integral:
        assert not result.is_error, text_of(result)
        assert result.structured_content["result"]["rows"] == [[1, "T1"], [2, "T2"], [3, "T3"]]

    assert unknown.is_error
    assert unknown.structured_content["code"] == "unknown_query"
    run_output.validate(unknown.structured_content)

    assert beyond.is_error
    assert text_of(beyond) == "Query parameter $.limit integer is outside the signed 64-bit range"
    assert status == "0"
