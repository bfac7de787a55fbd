"""Serving of the stand-in HTTPS servers of the client tests: 127.0.0.1 only, a port chosen by
the system and printed on the first line of standard output, TLS with the given certificate."""
import http.server
import ssl


def serve(handler, cert, key):
    """Serves `handler` (a BaseHTTPRequestHandler class) until the process is stopped."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()
