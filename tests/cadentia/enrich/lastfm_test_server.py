"""Loopback HTTPS server that answers Last.fm API requests from a script, for the client tests.

Usage: lastfm_test_server.py CERT KEY SCRIPT LOG

SCRIPT is a JSON object read again on every request: the answer for a method is
script[method] or script["*"], an object with "status" (default 200), "body" (text),
"stall" (seconds to wait before answering) and "location" (a Location header).
Each request is appended to LOG as one JSON line {"path": ..., "query": [[name, value], ...]}
before it is answered. The chosen port is printed on the first line of standard output.
"""
import http.server
import json
import pathlib
import sys
import time
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import loopback_https  # noqa: E402


def main():
    cert, key, script_path, log_path = sys.argv[1:5]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
            with open(log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps({"path": url.path, "query": query}) + "\n")
            with open(script_path, encoding="utf-8") as f:
                script = json.load(f)
            method = dict(query).get("method", "")
            answer = script.get(method, script.get("*", {}))
            time.sleep(answer.get("stall", 0))
            body = answer.get("body", "").encode("utf-8")
            self.send_response(answer.get("status", 200))
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            if "location" in answer:
                self.send_header("Location", answer["location"])
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    loopback_https.serve(Handler, cert, key)


if __name__ == "__main__":
    main()
