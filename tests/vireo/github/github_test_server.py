"""Loopback HTTPS server that stands in for the GitHub REST and GraphQL API in the client tests.

Usage: github_test_server.py CERT KEY SCRIPT LOG

SCRIPT is a JSON object read again on every request. The answer of a request is found under
the first key present of: "GRAPHQL {operation name}" (a POST to /graphql), "{METHOD} {path with
query}", "{METHOD} {path}" and "*". Its value is one answer, or a list of answers of which the
n-th request of that key gets the n-th (the last one repeats). An answer is an object with
"status" (default 200), "body" (text), "json" (a value sent as its JSON text) or "base64" (raw
bytes, base64-encoded), and "headers" (an object of header names and values).

An answer may also name a "gate", which holds requests together: a gate of the script's
"gates" object (name to size) opens once that many requests have reached it, and then sends its
answers by "rank" (0 first, when ranks are given), each after the one ranked before it. A gate
that does not fill within GATE_SECONDS answers every request held or still to come with 504, so a
client that never runs the requests together fails instead of hanging. Gates live as long as the
script's "_epoch" value (a new one for every script written).

Each request is appended to LOG as one JSON line {"key", "method", "path", "target", "query",
"headers", "body"} (the query decoded to its first values; header names lower-case) before it is
answered. The chosen port is printed on the first line of standard output.
"""
import base64
import http.server
import json
import pathlib
import re
import sys
import threading
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "cadentia" / "support"))
import loopback_https  # noqa: E402

OPERATION = re.compile(r"^\s*(?:query|mutation)\s+([A-Za-z_][A-Za-z0-9_]*)")
GATE_SECONDS = 20


class Gate:
    """Requests held until `size` have arrived, then answered in rank order."""

    def __init__(self, size):
        self.size = size
        self.arrived = 0
        self.sent = 0
        self.broken = False
        self.turn = threading.Condition()

    def wait_open(self):
        """Whether the gate opened for this request."""
        with self.turn:
            self.arrived += 1
            self.turn.notify_all()
            opened = self.turn.wait_for(lambda: self.broken or self.arrived >= self.size, GATE_SECONDS)
            self.broken = self.broken or not opened
            return not self.broken

    def wait_turn(self, rank):
        with self.turn:
            if rank is not None and not self.turn.wait_for(lambda: self.broken or self.sent >= rank, GATE_SECONDS):
                self.broken = True

    def done(self):
        with self.turn:
            self.sent += 1
            self.turn.notify_all()


GATES = {}
GATES_LOCK = threading.Lock()
LOG_LOCK = threading.Lock()


def gate_of(script, name):
    with GATES_LOCK:
        key = (script.get("_epoch"), name)
        if key not in GATES:
            GATES[key] = Gate(script.get("gates", {}).get(name, 1))
        return GATES[key]


def operation_of(body):
    try:
        query = json.loads(body).get("query", "")
    except (ValueError, AttributeError):
        return None
    found = OPERATION.match(query) if isinstance(query, str) else None
    return found.group(1) if found else None


def main():
    cert, key, script_path, log_path = sys.argv[1:5]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def answer(self, method):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
            path = urllib.parse.urlsplit(self.path).path
            with open(script_path, encoding="utf-8") as f:
                script = json.load(f)
            keys = [f"{method} {self.path}", f"{method} {path}", "*"]
            if method == "POST" and path == "/graphql":
                keys.insert(0, f"GRAPHQL {operation_of(body)}")
            chosen = next((k for k in keys if k in script), "*")
            query = {k: v[0] for k, v in urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).items()}
            with LOG_LOCK:
                with open(log_path, encoding="utf-8") as log:
                    seen = sum(1 for line in log if json.loads(line)["key"] == chosen)
                with open(log_path, "a", encoding="utf-8") as log:
                    log.write(json.dumps({"key": chosen, "method": method, "path": path, "target": self.path,
                                          "query": query, "headers": {k.lower(): v for k, v in self.headers.items()},
                                          "body": body}) + "\n")
            answers = script.get(chosen, {})
            if isinstance(answers, list):
                answers = answers[min(seen, len(answers) - 1)] if answers else {}
            gate = gate_of(script, answers["gate"]) if "gate" in answers else None
            if gate is None:
                self.send(answers)
                return
            if gate.wait_open():
                gate.wait_turn(answers.get("rank"))
            self.send({"status": 504, "body": "gate broken"} if gate.broken else answers)
            gate.done()

        def send(self, answers):
            if "base64" in answers:
                payload = base64.b64decode(answers["base64"])
            elif "json" in answers:
                payload = json.dumps(answers["json"]).encode("utf-8")
            else:
                payload = answers.get("body", "").encode("utf-8")
            self.send_response(answers.get("status", 200))
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(payload)))
            for name, value in answers.get("headers", {}).items():
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(payload)

        def do_GET(self):
            self.answer("GET")

        def do_POST(self):
            self.answer("POST")

        def log_message(self, *args):
            pass

    loopback_https.serve(Handler, cert, key)


if __name__ == "__main__":
    main()
