"""Runs a test MCP server, built beside the `_cadentia` module, under the independent `mcp`
client over stdio."""
import asyncio
import importlib.util
import os
import pathlib

from mcp import ClientSession, StdioServerParameters
from mcp.client.stdio import stdio_client


def server_program(name):
    """The test server `name`, built beside the `_cadentia` module."""
    spec = importlib.util.find_spec("_cadentia")
    assert spec is not None and spec.origin, "the _cadentia module is not on the path"
    program = pathlib.Path(spec.origin).parent / name
    assert program.exists(), f"{program} is not built"
    return program


def run_session(tmp_path, name, body, args=(), list_roots=None, launcher=()):
    """Runs `body(session, initialized)` in a client session of the server `name`, which gets
    this process's environment and `args` after the status file's path, the client answering
    "roots/list" with `list_roots`; returns its value, the server's exit status from the status
    file and its log. A `launcher`, the words of a command, starts the server program with its
    arguments after them."""
    status = tmp_path / "status"
    log = tmp_path / "stderr.log"

    async def main():
        command = [*launcher, str(server_program(name)), str(status), *args]
        params = StdioServerParameters(command=command[0], args=command[1:], env=dict(os.environ))
        with log.open("w") as errlog:
            async with stdio_client(params, errlog=errlog) as (read, write):
                async with ClientSession(read, write, list_roots_callback=list_roots) as session:
                    initialized = await session.initialize()
                    return await body(session, initialized)

    value = asyncio.run(main())
    return value, status.read_text().strip() if status.exists() else None, log.read_text()


def text_of(result):
    """The text of the one content item of a tool result."""
    assert len(result.content) == 1
    return result.content[0].text
