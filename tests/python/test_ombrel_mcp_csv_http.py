"""The CSV side server as an agent meets it: `python -m cadentia.mcp_server` with a manifest that
enables `extensions.csv_http_server`, driven over stdio by the independent `mcp` client; FORMAT
CSV results are fetched over loopback HTTP."""
import asyncio
import os
import re
import socket
import subprocess
import sys
import urllib.error
import urllib.request

from mcp import ClientSession, StdioServerParameters
from mcp.client.stdio import stdio_client

import _cadentia
import pathlib

WRITER = pathlib.Path(_cadentia.__file__).parent / "write_test_graph"
QUERY = "MATCH (t:Track) RETURN t.title AS title ORDER BY title FORMAT CSV"
URL = re.compile(r"Fetch with: curl (http://127\.0\.0\.1:(\d+)/(ombrel-[0-9a-f]+-[0-9a-f]+\.csv))")


def serve_graph(tmp_path, manifest, body):
    """Runs `body(session)` against the music server serving a small graph whose manifest beside it
    holds `manifest`; gives its value and the server's log."""
    graph = tmp_path / "g.omb"
    subprocess.run([str(WRITER), str(graph), str(tmp_path / "root"), "6"], check=True)
    (tmp_path / "g_mcp.yaml").write_text(manifest)
    log = tmp_path / "stderr.log"

    async def main():
        params = StdioServerParameters(command=sys.executable, args=["-m", "cadentia.mcp_server", "--graph", str(graph)],
                                        env=dict(os.environ))
        with log.open("w") as errlog:
            async with stdio_client(params, errlog=errlog) as (read, write):
                async with ClientSession(read, write) as session:
                    await session.initialize()
                    return await body(session)

    return asyncio.run(main()), log.read_text()


def fetch(url, host=None):
    """Status, headers and body of a GET of `url`, with `host` as its Host header when given."""
    request = urllib.request.Request(url, headers={"Host": host} if host else {})
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            return response.status, dict(response.headers), response.read()
    except urllib.error.HTTPError as refused:
        return refused.code, dict(refused.headers), refused.read()


def test_format_csv_results_are_fetched_from_the_side_server(tmp_path):
    async def body(session):
        inline = await session.call_tool("cypher_query", {"query": QUERY.removesuffix(" FORMAT CSV")})
        written = await session.call_tool("cypher_query", {"query": QUERY})
        text = written.content[0].text
        found = URL.search(text)
        assert found, text
        url, port, name = found.group(1), found.group(2), found.group(3)
        served = await asyncio.to_thread(fetch, url)
        rebound = await asyncio.to_thread(fetch, url, f"evil.example:{port}")
        return inline.content[0].text, text, name, served, rebound

    (inline, text, name, served, rebound), log = serve_graph(tmp_path, "extensions:\n  csv_http_server: true\n", body)
    assert text.startswith("FORMAT CSV: 6 row(s) written to http://127.0.0.1:")
    status, headers, csv = served
    assert status == 200
    assert headers["content-type"] == "text/csv; charset=utf-8"
    assert headers["access-control-allow-origin"] == "*"
    assert headers["cache-control"] == "no-store"
    assert (tmp_path / "temp" / name).read_bytes() == csv
    titles = csv.decode().splitlines()
    assert titles[0] == "title" and len(titles) == 7
    assert all(f'"{title}"' in inline for title in titles[1:])
    assert rebound[0] == 421 and rebound[2] == b"misdirected request"


def test_a_taken_port_leaves_format_csv_inline(tmp_path):
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen()
    port = holder.getsockname()[1]

    async def body(session):
        return (await session.call_tool("cypher_query", {"query": QUERY})).content[0].text

    try:
        text, log = serve_graph(tmp_path, f"extensions:\n  csv_http_server:\n    port: {port}\n", body)
    finally:
        holder.close()
    assert text.startswith("title\n")
    assert (f"its listener did not start, so the fetch URL it would have returned is unavailable "
            f"(csv_http_server: bind 127.0.0.1:{port} failed: Address already in use)") in text
    assert "csv_http_server disabled: the listener did not start" in log


def test_a_malformed_setting_ends_the_boot(tmp_path):
    graph = tmp_path / "g.omb"
    subprocess.run([str(WRITER), str(graph), str(tmp_path / "root"), "2"], check=True)
    (tmp_path / "g_mcp.yaml").write_text("extensions:\n  csv_http_server:\n    port: 70000\n")
    done = subprocess.run([sys.executable, "-m", "cadentia.mcp_server", "--graph", str(graph)], capture_output=True,
                          text=True, stdin=subprocess.DEVNULL)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.endswith(
        "extensions.csv_http_server parse failed: csv_http_server.port must fit in u16\n"), done.stderr
