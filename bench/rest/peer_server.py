#!/usr/bin/env python3
"""A keep-alive HTTP/1.1 server on 127.0.0.1 answering GET /get with a small JSON body: the one
server the REST node benchmark and its peers (requests.Session, wrk) are run against.

    python3 bench/rest/peer_server.py 8089
"""
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BODY = b'{"ok":true,"n":12345}'


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The answer in one write: headers and body in separate segments would meet the client's
    # delayed acknowledgement (about 40 ms a request) instead of measuring anything.
    ANSWER = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
              b"Content-Length: " + str(len(BODY)).encode() + b"\r\n\r\n" + BODY)

    def do_GET(self):
        self.wfile.write(self.ANSWER)
        self.wfile.flush()

    def log_message(self, *args):
        pass


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 8089
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
