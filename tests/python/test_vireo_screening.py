"""The stargazer screening tool of the MCP toolkit, driven by the independent `mcp` client over
stdio against a stand-in GitHub API on the loopback address."""
import json

import pytest

from stdio_session import run_session, text_of
from test_vireo_github import github_api  # noqa: F401  (the loopback GitHub fixture)

ARGUMENTS = ["repo", "users", "preset", "rank_by", "top", "min_keywords", "active_since", "adopters_only",
             "stack_only", "keywords", "stack", "max_stargazers", "element_id", "refresh"]


async def listed_tools(session, _):
    return {tool.name: tool for tool in (await session.list_tools()).tools}


@pytest.mark.parametrize("setting, listed", [
    ({}, True),
    ({"VIREO_TEST_SERVER_SCREEN": "0"}, False),
    ({"GITHUB_TOKEN": "", "GH_TOKEN": ""}, False),
])
def test_listed_only_with_a_token_and_the_builtin(tmp_path, github_api, monkeypatch, setting, listed):  # noqa: F811
    for name, value in setting.items():
        monkeypatch.setenv(name, value)
    tools, status, _ = run_session(tmp_path, "vireo_test_server", listed_tools)
    assert ("screen_stargazers" in tools) == listed
    assert ("github_api" in tools) == bool(setting.get("GITHUB_TOKEN", "t"))
    assert status == "0"


def test_schema_lists_the_fourteen_arguments_in_order(tmp_path, github_api):  # noqa: F811
    tools, _, _ = run_session(tmp_path, "vireo_test_server", listed_tools)
    schema = tools["screen_stargazers"].input_schema
    assert schema["title"] == "ScreenStargazersArgs"
    assert list(schema["properties"]) == ARGUMENTS
    assert "required" not in schema
    assert [name for name, p in schema["properties"].items() if "default" in p] == \
        ["adopters_only", "stack_only", "refresh"]
    assert schema["properties"]["users"]["description"].startswith(
        "Alternatively, screen an explicit set of users \u2014 comma-separated\nlogins (")
    assert tools["screen_stargazers"].description.startswith("Screen the people around a GitHub project")


def test_screen_then_drill_down(tmp_path, github_api):  # noqa: F811
    script, log = github_api
    repo = {"name": "graph-db", "fork": False, "language": "Rust", "stargazers_count": 30,
            "pushed_at": "2026-02-01T00:00:00Z", "description": "a graph database"}
    script.write_text(json.dumps({"GET /users/octo/repos?sort=pushed&per_page=100": {"json": [repo]}}))

    async def body(session, _):
        overview = await session.call_tool("screen_stargazers", {"users": " octo ,", "preset": "Legends"})
        portfolio = await session.call_tool("screen_stargazers", {"users": "octo", "element_id": "user:OCTO"})
        refused = await session.call_tool("screen_stargazers", {"top": -1})
        return overview, portfolio, refused

    (overview, portfolio, refused), status, _ = run_session(tmp_path, "vireo_test_server", body)
    assert not overview.is_error
    assert text_of(overview).startswith("users:octo \u2014 1 users \u00b7 ")
    assert "\u25b6 LEGENDS (biggest reach, any domain) (top 10)" in text_of(overview)
    assert not portfolio.is_error
    assert text_of(portfolio).startswith("octo \u2014 Single-project devs \u00b7 1 original repos (0 forks)")
    assert "  \u2022 graph-db 30\u2605 (Rust) \"a graph database\"  (pushed 2026-02-01)\n" in text_of(portfolio)
    assert refused.is_error
    assert text_of(refused).startswith("invalid arguments: ")
    targets = [json.loads(line)["target"] for line in log.read_text().splitlines()]
    assert targets.count("/users/octo/repos?sort=pushed&per_page=100") == 1, "the drill-down reads the cache"
    assert status == "0"
