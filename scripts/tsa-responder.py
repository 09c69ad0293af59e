#!/usr/bin/env python3
"""A local RFC 3161 time stamp server for CI: answers each time stamp query POSTed to it with
`openssl ts -reply` under the TSA section of CONFIG.

    tsa-responder.py CONFIG PORT_FILE [SECONDS]

Listens on 127.0.0.1 at a free port, which it writes to PORT_FILE once it listens, answers at
most 100 queries of at most 64 KiB each, and stops after SECONDS (default 600) in any case.
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading

MAX_QUERY = 65536
MAX_QUERIES = 100


class Responder(http.server.BaseHTTPRequestHandler):
    answered = 0

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if self.headers.get("Content-Type") != "application/timestamp-query" or \
                not 0 < length <= MAX_QUERY or Responder.answered >= MAX_QUERIES:
            self.send_error(400, "not a time stamp query")
            return
        Responder.answered += 1
        with tempfile.NamedTemporaryFile() as query:
            query.write(self.rfile.read(length))
            query.flush()
            reply = subprocess.run(["openssl", "ts", "-reply", "-config", CONFIG,
                                    "-queryfile", query.name], capture_output=True, timeout=30)
        if reply.returncode != 0:
            sys.stderr.write(reply.stderr.decode(errors="replace"))
            self.send_error(500, "openssl ts failed")
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)

    def log_message(self, form, *args):
        sys.stderr.write("tsa-responder: " + form % args + "\n")


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.strip())
    CONFIG, port_file = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) == 4 else 600
    server = http.server.HTTPServer(("127.0.0.1", 0), Responder)
    with open(port_file + ".new", "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(port_file + ".new", port_file)
    timer = threading.Timer(seconds, server.shutdown)
    timer.daemon = True
    timer.start()
    server.serve_forever()
