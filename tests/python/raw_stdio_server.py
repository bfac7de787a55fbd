"""The music MCP server as a real process spoken to line by line over raw stdio, for what the
`mcp` client cannot send or watch: repeated member names, signals and the end of input."""
import json
import pathlib
import resource
import subprocess
import sys

import _cadentia

WRITER = pathlib.Path(_cadentia.__file__).parent / "write_test_graph"


def start(tmp_path, manifest=None, address_space=None):
    """The server on a small graph, initialized, with `manifest` (a text) beside the graph when
    one is given, under an address-space limit of `address_space` bytes when one is given; its
    process."""
    graph = tmp_path / "g.omb"
    subprocess.run([str(WRITER), str(graph), str(tmp_path / "root"), "6"], check=True)
    if manifest is not None:
        (tmp_path / "g_mcp.yaml").write_text(manifest)
    log = (tmp_path / "stderr.log").open("w")
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    process = subprocess.Popen([sys.executable, "-m", "cadentia.mcp_server", "--graph", str(graph)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
                               preexec_fn=limit if address_space else None)
    send(process, {"jsonrpc": "2.0", "id": 1, "method": "initialize",
                   "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                              "clientInfo": {"name": "t", "version": "1"}}})
    assert json.loads(process.stdout.readline())["id"] == 1
    send(process, {"jsonrpc": "2.0", "method": "notifications/initialized"})
    return process


def send(process, message):
    """Writes `message` (a dict, or a JSON text as it is) as one line."""
    if not isinstance(message, str):
        message = json.dumps(message)
    process.stdin.write((message + "\n").encode())
    process.stdin.flush()



def answer(process):
    """The next message the server writes."""
    return json.loads(process.stdout.readline())


def call(process, request_id, name, arguments):
    """The answer to a call of the tool `name` with `arguments`, a JSON text sent as it is."""
    send(process, f'{{"jsonrpc": "2.0", "id": {request_id}, "method": "tools/call", '
                  f'"params": {{"name": "{name}", "arguments": {arguments}}}}}')
    return answer(process)
