"""The write-enabled graph tools as an agent meets them on a server whose host allows writes:
the graph test server over stdio with --writable, driven by the independent `mcp` client."""
import json
import pathlib

from stdio_session import run_session, text_of

TRACKS = "CREATE (:Track {title: 'Blue'})-[:NEXT]->(:Track {title: 'Amber'})"
SCHEMAS = pathlib.Path(__file__).resolve().parents[1] / "data" / "ombrel_mcp" / "schemas"


def serve(tmp_path, body):
    """Runs `body` against the write-enabled test server serving a file of two Track nodes."""
    return run_session(tmp_path, "ombrel_mcp_test_server", body,
                       args=[str(tmp_path / "tracks.omb"), TRACKS, "--writable"])


def test_write_enabled_listing(tmp_path):
    async def body(session, _):
        return {tool.name: tool for tool in (await session.list_tools()).tools}

    tools, status, _ = serve(tmp_path, body)
    assert {"cypher_query", "save_graph", "load_graph", "create_graph", "save_graph_as"} <= set(tools)
    cypher = tools["cypher_query"]
    assert cypher.description.startswith("Query, explore, and understand the active knowledge graph with Cypher, "
                                          "and modify it — reads AND writes")
    assert cypher.input_schema == json.loads((SCHEMAS / "CypherArgs.json").read_text())
    storage = tools["create_graph"].input_schema["$defs"]["StorageArg"]
    assert storage == {"enum": ["memory", "mapped", "disk"], "type": "string"}
    assert status == "0"


def test_write_save_as_and_load(tmp_path):
    copy = tmp_path / "copy.omb"

    async def body(session, _):
        created = await session.call_tool("cypher_query", {"query": "CREATE (:Track {title: 'Cobalt'})"})
        saved = await session.call_tool("save_graph_as", {"path": str(copy)})
        counted = await session.call_tool("cypher_query", {"query": "MATCH (t:Track) RETURN count(t) AS n"})
        loaded = await session.call_tool("load_graph", {"path": str(tmp_path / "tracks.omb")})
        wrong = await session.call_tool("create_graph", {"path": str(tmp_path / "new.omb"), "storage": "Disk"})
        return created, saved, counted, loaded, wrong

    (created, saved, counted, loaded, wrong), status, _ = serve(tmp_path, body)
    assert not created.is_error
    assert text_of(created).startswith("OK: 1 node(s) created")
    assert "· unsaved changes — lease held since " in text_of(created)
    assert text_of(saved) == f"Saved {copy} (3 nodes, 1 edges); save target rebound here."
    assert copy.is_file()
    assert text_of(counted).startswith("1 row(s):\nn\n3\n")
    assert f"— active graph: {copy} · " in text_of(counted)
    assert text_of(counted).endswith(" · clean")
    assert text_of(loaded) == f"Loaded {tmp_path / 'tracks.omb'} (2 nodes, 1 edges)."
    assert wrong.is_error
    assert text_of(wrong) == "invalid arguments: unknown variant `Disk`, expected one of `memory`, `mapped`, `disk`"
    assert status == "0"


def test_a_path_holding_nul_is_refused_before_the_file_system_sees_it(tmp_path):
    calls = [("load_graph", {"path": str(tmp_path / "tracks.omb") + "\u0000/../other.omb"}),
             ("create_graph", {"path": str(tmp_path / "made.omb") + "\u0000/x"}),
             ("save_graph_as", {"path": str(tmp_path / "saved.omb") + "\u0000/x"})]

    async def body(session, _):
        return [await session.call_tool(tool, arguments) for tool, arguments in calls]

    results, status, _ = serve(tmp_path, body)
    for (tool, _), result in zip(calls, results):
        assert result.is_error, tool
        assert text_of(result) == "invalid arguments: `path` must not hold a NUL byte", (tool, text_of(result))
    assert sorted(path.name for path in tmp_path.iterdir() if path.name.endswith(".omb")) == ["tracks.omb"]
    assert status == "0"
