"""How the music MCP server ends, as a client or a terminal meets it: `python -m cadentia.mcp_server`
as a real process over raw stdio. A client that goes away, SIGINT and SIGTERM interrupt the
statements still running, and the process exits within the drain window."""
import signal

from raw_stdio_server import call, send, start

# Runs for minutes unless interrupted: no deadline, and a filter over a six-fold product.
ENDLESS = "MATCH (a), (b), (c), (d), (e), (f) WHERE a.x = f.y RETURN count(*) AS n"
DRAIN_SECONDS = 5  # the answers in flight get this long once the input has ended
BOUND_SECONDS = DRAIN_SECONDS + 10  # the wait for the exit; a hang fails here


def start_endless_query(process):
    send(process, {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                   "params": {"name": "cypher_query", "arguments": {"query": ENDLESS, "timeout_ms": 0}}})


def test_a_client_that_goes_away_leaves_no_statement_running(tmp_path):
    process = start(tmp_path)
    start_endless_query(process)
    process.stdin.close()
    assert process.wait(timeout=BOUND_SECONDS) == 0
    log = (tmp_path / "stderr.log").read_text()
    assert "timed out draining in-flight responses" in log


def test_stop_signals_end_the_server_busy_or_idle(tmp_path):
    for number, busy in ((signal.SIGTERM, True), (signal.SIGINT, True), (signal.SIGINT, False)):
        case = tmp_path / f"{number.name}-{busy}"
        case.mkdir()
        process = start(case)
        if busy:
            start_endless_query(process)
        process.send_signal(number)
        try:
            assert process.wait(timeout=BOUND_SECONDS) == 0, (number, busy)
        finally:
            process.kill()


# One value of about 1.1 MB: a reply far larger than a pipe holds.
LARGE = "RETURN [x IN range(1, 100000) | 'abcdefghij'] AS big"


def test_a_client_that_stops_reading_loses_its_reply_and_the_server_exits(tmp_path):
    for end in ("input", "SIGTERM"):
        case = tmp_path / end
        case.mkdir()
        process = start(case)
        send(process, {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                       "params": {"name": "cypher_query", "arguments": {"query": LARGE}}})
        # Nothing of the reply is read from here on.
        if end == "input":
            process.stdin.close()
        else:
            process.send_signal(signal.SIGTERM)
        try:
            assert process.wait(timeout=BOUND_SECONDS) == 0, end
        finally:
            process.kill()


def test_the_server_starts_answers_and_stops_under_a_two_gigabyte_address_space(tmp_path):
    for attempt in range(10):
        case = tmp_path / str(attempt)
        case.mkdir()
        process = start(case, address_space=2 << 30)
        try:
            answer = call(process, 2, "cypher_query", '{"query": "UNWIND range(1, 10) AS i RETURN sum(i) AS s"}')
            assert answer["result"]["content"][0]["text"].startswith("1 row(s):\ns\n55\n"), attempt
            process.send_signal(signal.SIGTERM)
            assert process.wait(timeout=BOUND_SECONDS) == 0, attempt
        finally:
            process.kill()


def test_a_client_that_closes_the_reading_end_of_the_output_ends_the_server(tmp_path):
    """The client closes its end of the server's standard output and sends nothing more, its end
    of the input left open: no answer can reach it, and the server ends, idle or busy."""
    for busy in (False, True):
        case = tmp_path / ("busy" if busy else "idle")
        case.mkdir()
        process = start(case)
        if busy:
            start_endless_query(process)
        process.stdout.close()
        try:
            assert process.wait(timeout=BOUND_SECONDS) == 0, "busy" if busy else "idle"
        finally:
            process.kill()
