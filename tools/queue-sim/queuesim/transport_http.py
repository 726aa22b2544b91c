"""HTTP on a listener: each request and answer is recorded byte for byte, and
a route may hold its answer (silence, long polls) until the client leaves."""

import http.client
import json
import select
import socket
import sys
import time
from http.server import BaseHTTPRequestHandler

from .wire import b64, json_response, parse_query, split_target


class RecordingReader:
    """Wraps the handler's rfile and keeps every byte read through it."""

    def __init__(self, f):
        self.f = f
        self.buf = bytearray()

    def readline(self, *a):
        d = self.f.readline(*a)
        self.buf += d
        return d

    def read(self, *a):
        d = self.f.read(*a)
        self.buf += d
        return d

    def take(self):
        d = bytes(self.buf)
        self.buf.clear()
        return d

    def __getattr__(self, name):
        return getattr(self.f, name)


class Request:
    def __init__(self, handler, listener, target, body, seq):
        self.method = handler.command
        self.target = target
        self.path, self.query_raw, self.absolute = split_target(target)
        self.raw, self.q = parse_query(self.query_raw)
        self.headers = handler.headers
        self.body = body
        self.seq = seq
        self.listener = listener.name
        self.peer = "%s:%d" % handler.client_address[:2]

    def json_body(self):
        if not self.body.strip():
            return {}
        obj = json.loads(self.body.decode("utf-8"))
        if not isinstance(obj, dict):
            raise ValueError("the body must be a JSON object")
        return obj


class HttpEndpoint:
    """What one listener does with HTTP: dispatch(req, handler) gives a Response,
    or None to abandon the connection. The control endpoint's own traffic is not
    recorded, and its errors are the caller's (400) rather than the server's (500)."""

    def __init__(self, dispatch, rec, stopping, verbose=False, control=False):
        self.dispatch, self.rec, self.stopping = dispatch, rec, stopping
        self.verbose, self.control = verbose, control

    def __call__(self, sock, addr, conn_id, listener):
        SimHTTPHandler(sock, addr, self, listener, conn_id)


class SimHTTPHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "queue-sim"
    sys_version = ""

    def __init__(self, sock, addr, endpoint, listener, conn_id):
        self.endpoint, self.listener, self.conn_id = endpoint, listener, conn_id
        super().__init__(sock, addr, None)

    def setup(self):
        super().setup()
        self.rfile = RecordingReader(self.rfile)

    def parse_request(self):
        if super().parse_request():
            return True
        head = self.rfile.take()   # not HTTP as http.server reads it: keep the bytes anyway
        self.endpoint.rec.add("http_bad_request", listener=self.listener.name, conn=self.conn_id,
                              text=head.decode("utf-8", "backslashreplace"), b64=b64(head))
        return False

    def log_message(self, fmt, *args):
        if self.endpoint.verbose:
            sys.stderr.write("queue-sim: %s %s\n" % (self.listener.name, fmt % args))

    def do_any(self):
        head = self.rfile.take()
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            length = -1
        if length < 0:
            self.send_error(400, "bad Content-Length")
            return
        body = self.rfile.read(length) if length else b""
        self.rfile.take()
        control = self.endpoint.control
        rec = self.endpoint.rec
        req = Request(self, self.listener, self.path, body, None)
        if not control:
            req.seq = rec.add(
                "http_request", listener=req.listener, conn=self.conn_id, peer=req.peer, method=req.method,
                target=req.target, absolute=req.absolute, path=req.path, query=req.q,
                headers=[[k, v] for k, v in self.headers.items()],
                text=head.decode("utf-8", "backslashreplace"), b64=b64(head), body_b64=b64(body),
            )["seq"]
        try:
            resp = self.endpoint.dispatch(req, self)
        except Exception as exc:   # a bug or a bad control request: answer, keep running
            resp = json_response({"ok": False, "error": f"{type(exc).__name__}: {exc}"}, 400 if control else 500)
        if resp is None:           # connection abandoned (silent, client gone)
            self.close_connection = True
            return
        self.write_response(resp)
        if not control:
            rec.add("http_response", listener=req.listener, conn=self.conn_id, req=req.seq,
                    status=resp.status, body_text=resp.body.decode("utf-8", "backslashreplace"),
                    body_b64=b64(resp.body))

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = do_any

    def write_response(self, resp):
        reason = http.client.responses.get(resp.status, "Status")
        lines = [f"HTTP/1.1 {resp.status} {reason}", "Server: queue-sim",
                 f"Content-Length: {len(resp.body) + resp.truncate}", "Cache-Control: no-store"]
        if resp.ctype:
            lines.append(f"Content-Type: {resp.ctype}")
        for k, v in resp.headers.items():
            lines.append(f"{k}: {v}")
        if resp.truncate:
            self.close_connection = True
        if self.close_connection:
            lines.append("Connection: close")
        body = b"" if self.command == "HEAD" else resp.body
        self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode("utf-8") + body)

    def hold(self, keep_holding):
        """Answer nothing while keep_holding() is true; False when the client left."""
        sock = self.connection
        stopping = self.endpoint.stopping
        while keep_holding() and not stopping.is_set():
            ready, _, _ = select.select([sock], [], [], 0.2)
            if ready:
                try:
                    peek = sock.recv(1, socket.MSG_PEEK)
                except OSError:
                    peek = b""
                if not peek:
                    return False
                time.sleep(0.2)
        return not stopping.is_set()
