#!/usr/bin/env python3
"""A loopback stand-in for a Responses-compatible provider.

Every request is appended to the log as one JSON line (method, path, headers,
body). POST .../responses answers a short Server-Sent Events stream with one
assistant message; every other path answers 404. The chosen port is written
to --port-file once the server listens.
"""
import argparse
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

REPLY_TEXT = "peer-mock-reply"


def sse(event, data):
    return f"event: {event}\ndata: {json.dumps(data)}\n\n".encode()


def responses_stream(model):
    usage = {"input_tokens": 1, "input_tokens_details": None, "output_tokens": 1,
             "output_tokens_details": None, "total_tokens": 2}
    message = {"type": "message", "role": "assistant", "id": "msg_peer_1",
               "content": [{"type": "output_text", "text": REPLY_TEXT}]}
    return b"".join([
        sse("response.created", {"type": "response.created",
                                 "response": {"id": "resp_peer_1", "model": model}}),
        sse("response.output_item.done", {"type": "response.output_item.done", "item": message}),
        sse("response.completed", {"type": "response.completed",
                                   "response": {"id": "resp_peer_1", "usage": usage}}),
    ])


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_path = None

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {"method": self.command, "path": self.path,
                 "headers": {k.lower(): v for k, v in self.headers.items()},
                 "body": body.decode("utf-8", "replace")}
        with open(self.log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send(self, status, content_type, payload):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def do_POST(self):
        body = self.read_body()
        if self.headers.get("Content-Encoding", "").lower() == "zstd":
            body = b"(zstd body)"
        self.record(body)
        if self.path.split("?")[0].endswith("/responses"):
            try:
                model = json.loads(body).get("model", "")
            except ValueError:
                model = ""
            self.send(200, "text/event-stream", responses_stream(model))
        else:
            self.send(404, "application/json", b'{"error":"not found"}')

    def do_GET(self):
        self.record(b"")
        self.send(404, "application/json", b'{"error":"not found"}')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    Handler.log_path = args.log
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.replace(args.port_file + ".tmp", args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
