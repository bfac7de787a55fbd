"""The CSV side server as an agent meets it: `python -m cadentia.mcp_server` with a manifest that
enables `extensions.csv_http_server`, driven over stdio by the independent `mcp` client (or line
by line where the test watches the process itself); FORMAT CSV results are fetched over loopback
HTTP."""
import asyncio
import contextlib
import os
import re
import select
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

from mcp import ClientSession, StdioServerParameters
from mcp.client.stdio import stdio_client

import _cadentia
import pathlib
import raw_stdio_server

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
        on_disk = (tmp_path / "temp" / name).read_bytes()
        return inline.content[0].text, text, name, served, rebound, on_disk

    (inline, text, name, served, rebound, on_disk), log = serve_graph(tmp_path, "extensions:\n  csv_http_server: true\n", body)
    assert text.startswith("FORMAT CSV: 6 row(s) written to http://127.0.0.1:")
    status, headers, csv = served
    assert status == 200
    assert headers["content-type"] == "text/csv; charset=utf-8"
    assert headers["access-control-allow-origin"] == "*"
    assert headers["cache-control"] == "no-store"
    assert on_disk == csv
    assert not (tmp_path / "temp" / name).exists()  # removed when the server ended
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


def resident_bytes(pid):
    """The resident memory of the process `pid`, from its /proc status."""
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS line")


def open_sockets(pid):
    """How many sockets the process `pid` holds open."""
    count = 0
    for fd in pathlib.Path(f"/proc/{pid}/fd").iterdir():
        with contextlib.suppress(OSError):
            count += os.readlink(fd).startswith("socket:")
    return count


def written_url(process, request_id, query):
    """The URL the server gives for the FORMAT CSV result of `query`."""
    raw_stdio_server.send(process, {"jsonrpc": "2.0", "id": request_id, "method": "tools/call",
                                    "params": {"name": "cypher_query", "arguments": {"query": query}}})
    text = raw_stdio_server.answer(process)["result"]["content"][0]["text"]
    found = URL.search(text)
    assert found, text
    return found.group(1), int(found.group(2)), found.group(3)


def get_request(name, port):
    return f"GET /{name} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode()


IDLE_LIMIT = 30  # seconds: how long a response may make no progress before the server closes it
MAX_CONNECTIONS = 64
CHUNK = 64 * 1024  # what the server sends of a file at a time


def test_readers_that_stop_are_cut_off_and_hold_no_file(tmp_path):
    # As many clients as the server keeps open ask for a large result and never read it: each
    # blocked response holds no copy of the file, a client that comes after them is served in
    # place of one of them, and the others are closed once they have made no progress for the
    # idle limit.
    process = raw_stdio_server.start(tmp_path, "extensions:\n  csv_http_server: true\n")
    stalled = []
    try:
        pad = "x" * 64
        _, port, big = written_url(process, 2, f"UNWIND range(1, 200000) AS i RETURN i AS n, '{pad}' AS pad FORMAT CSV")
        _, _, small = written_url(process, 3, QUERY)
        big_bytes = (tmp_path / "temp" / big).stat().st_size
        assert big_bytes > 8 << 20
        before = resident_bytes(process.pid)
        sockets_before = open_sockets(process.pid)
        for _ in range(MAX_CONNECTIONS):
            client = socket.socket()
            client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            client.connect(("127.0.0.1", port))
            client.sendall(get_request(big, port))
            stalled.append(client)
        for client in stalled:  # each response has begun
            assert select.select([client], [], [], 20)[0], "a response never began"
        during = resident_bytes(process.pid)
        assert during - before < MAX_CONNECTIONS * CHUNK, (before, during)

        later = socket.create_connection(("127.0.0.1", port))
        later.settimeout(IDLE_LIMIT + 30)
        later.sendall(get_request(small, port))
        reply = b""
        while chunk := later.recv(65536):
            reply += chunk
        later.close()
        assert reply.startswith(b"HTTP/1.1 200 "), reply[:200]
        assert reply.endswith((tmp_path / "temp" / small).read_bytes())

        # Every stalled response is cut off before its end; only once the server has closed them
        # all does a stalled client read, so none can take a whole file while others wait. A
        # response that still sends a little after the reply above (the kernel can take more of it
        # as the others close) starts its idle limit again, so the wait allows a few such limits.
        deadline = time.monotonic() + 3 * IDLE_LIMIT
        while open_sockets(process.pid) > sockets_before and time.monotonic() < deadline:
            time.sleep(0.05)
        assert open_sockets(process.pid) <= sockets_before
        for client in stalled:
            client.settimeout(30)
            received = 0
            while chunk := client.recv(1 << 20):
                received += len(chunk)
            assert received < big_bytes
    finally:
        for client in stalled:
            client.close()
        process.kill()


def test_result_files_a_killed_server_left_are_swept_by_the_next(tmp_path):
    """A server killed before its end leaves its FORMAT CSV files; the next server on the same
    directory removes those past their lifetime when it starts."""
    manifest = "extensions:\n  csv_http_server: true\n"
    killed = raw_stdio_server.start(tmp_path, manifest)
    try:
        written = raw_stdio_server.call(killed, 2, "cypher_query", '{"query": "' + QUERY + '"}')
    finally:
        killed.kill()
        killed.wait(30)
    name = URL.search(written["result"]["content"][0]["text"]).group(3)
    left = tmp_path / "temp" / name
    assert left.exists()
    two_hours_ago = time.time() - 2 * 3600
    os.utime(left, (two_hours_ago, two_hours_ago))
    young = tmp_path / "temp" / "ombrel-1-2.csv"  # another server's, perhaps, still alive
    young.write_text("a\n")
    following = raw_stdio_server.start(tmp_path, manifest)
    try:
        deadline = time.monotonic() + 20
        while left.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not left.exists(), "the left file was not swept within 20 s"
        assert young.exists()
    finally:
        following.kill()
