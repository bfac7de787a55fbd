"""The GitHub tools of the MCP toolkit, driven by the independent `mcp` client over stdio
against a stand-in GitHub API on the loopback address."""
import json
import pathlib
import subprocess
import sys

import pytest

from stdio_session import run_session, text_of

SERVER_SCRIPT = pathlib.Path(__file__).resolve().parents[1] / "vireo" / "github" / "github_test_server.py"


@pytest.fixture
def github_api(tmp_path, monkeypatch):
    """A loopback HTTPS server answering from a script, with the environment pointing the test
    MCP server's GitHub client at it; yields (script path, request log path)."""
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "1", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    script, log = tmp_path / "script.json", tmp_path / "requests.log"
    script.write_text("{}")
    log.write_text("")
    server = subprocess.Popen([sys.executable, str(SERVER_SCRIPT), str(cert), str(key), str(script), str(log)],
                              stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        monkeypatch.setenv("VIREO_TEST_SERVER_GITHUB", "1")
        monkeypatch.setenv("GITHUB_TOKEN", "t0ken-for-tests")
        monkeypatch.setenv("VIREO_GITHUB_API_URL", f"https://127.0.0.1:{port}")
        monkeypatch.setenv("VIREO_GITHUB_CA_BUNDLE", str(cert))
        yield script, log
    finally:
        server.terminate()
        server.wait()


def test_github_api_answers_from_the_loopback_server(tmp_path, github_api):
    script, log = github_api
    script.write_text(json.dumps({"GET /repos/o/r": {"json": {"name": "r", "full_name": "o/r"}}}))

    async def body(session, _):
        listed = await session.list_tools()
        answer = await session.call_tool("github_api", {"path": "/repos/o/r"})
        return {tool.name: tool for tool in listed.tools}, answer

    (tools, answer), status, server_log = run_session(tmp_path, "vireo_test_server", body)
    assert "github_api" in tools
    assert tools["github_api"].input_schema["title"] == "GithubApiArgs"
    assert tools["github_api"].input_schema["required"] == ["path"]
    assert not answer.is_error
    assert text_of(answer) == '{\n  "full_name": "o/r",\n  "name": "r"\n}'
    requests = [json.loads(line) for line in log.read_text().splitlines()]
    assert [r["target"] for r in requests] == ["/repos/o/r"]
    assert requests[0]["headers"]["authorization"] == "Bearer t0ken-for-tests"
    assert "t0ken-for-tests" not in server_log
    assert status == "0"


def fenced_block(lines):
    return "```\n" + "".join(f"step {i}\n" for i in range(1, lines + 1)) + "```"


def test_github_issues_fetches_then_drills_down(tmp_path, github_api):
    script, log = github_api
    issue = {"number": 5, "title": "Crash on start", "state": "open", "user": {"login": "ann"},
             "created_at": "2025-01-02T03:04:05Z", "body": "It fails:\n" + fenced_block(25)}
    script.write_text(json.dumps({"GET /repos/o/r/issues/5": {"json": issue},
                                  "GET /repos/o/r/issues/5/comments": {"json": []},
                                  "GET /repos/o/r/issues/5/timeline": {"json": []}}))

    async def body(session, _):
        listed = await session.list_tools()
        fetched = await session.call_tool("github_issues", {"number": 5, "repo_name": "o/r"})
        element = await session.call_tool("github_issues", {"number": 5, "repo_name": "o/r", "element_id": "cb_1"})
        again = await session.call_tool("github_issues", {"number": 5, "repo_name": "o/r"})
        return {tool.name: tool for tool in listed.tools}, fetched, element, again

    (tools, fetched, element, again), status, _ = run_session(tmp_path, "vireo_test_server", body)
    schema = tools["github_issues"].input_schema
    assert schema["title"] == "GithubIssuesArgs"
    assert schema["properties"]["query"]["description"] == (
        "Free-text query (SEARCH mode). Ignored when `number` is set.")
    assert "required" not in schema
    assert not fetched.is_error and "Crash on start" in text_of(fetched) and "cb_1" in text_of(fetched)
    assert not element.is_error
    drilled = json.loads(text_of(element))
    assert drilled["type"] == "code_block"
    assert drilled["content"] == "\n".join(f"step {i}" for i in range(1, 26))
    assert text_of(again).startswith("Cached o/r#5 \u2014 1 elements available: cb_1\n")
    targets = [json.loads(line)["target"] for line in log.read_text().splitlines()]
    assert targets.count("/repos/o/r/issues/5") == 1
    assert status == "0"


@pytest.mark.parametrize("github, token", [("0", "t0ken-for-tests"), ("1", "")])
def test_github_issues_needs_the_builtin_and_a_token(tmp_path, monkeypatch, github, token):
    monkeypatch.setenv("VIREO_TEST_SERVER_GITHUB", github)
    monkeypatch.setenv("GITHUB_TOKEN", token)
    monkeypatch.delenv("GH_TOKEN", raising=False)

    async def body(session, _):
        listed = await session.list_tools()
        return [tool.name for tool in listed.tools]

    names, status, _ = run_session(tmp_path, "vireo_test_server", body)
    assert "github_issues" not in names
    assert status == "0"
