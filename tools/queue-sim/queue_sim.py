#!/usr/bin/env python3
"""queue-sim: a stand-in queue server (local mode) and cloud server (cloud mode)
for trying, demonstrating and testing the counter client.

Python 3 standard library only. See README.md beside this file.

Every HTTP listener answers every route of the simulator; the mode only chooses
which listeners start. All listeners bind --bind (127.0.0.1 by default).
"""

import argparse
import base64
import errno
import http.client
import json
import os
import select
import signal
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler
from urllib.parse import unquote, unquote_plus

PAGES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
CHANNEL_ENCODING = "gbk"   # the client's legacy code page


def b64(data):
    return base64.b64encode(data).decode("ascii")


def jdump(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":"))


def as_bool(value, default=False):
    if value is None:
        return default
    if isinstance(value, str):
        return value.strip().lower() in ("1", "true", "yes", "on")
    return bool(value)


def split_target(target):
    """Request target (origin or absolute form) -> (path, raw query, absolute?)."""
    absolute = False
    rest = target
    scheme_end = rest.find("://")
    if scheme_end > 0 and rest[:scheme_end].isalpha():
        absolute = True
        slash = rest.find("/", scheme_end + 3)
        rest = rest[slash:] if slash >= 0 else "/"
    path, _, query = rest.partition("?")
    return path, query, absolute


def parse_query(query):
    """Raw query -> (dict of raw values, dict of decoded values); first key wins."""
    raw, decoded = {}, {}
    for part in query.split("&"):
        if not part:
            continue
        key, _, value = part.partition("=")
        if key not in raw:
            raw[key] = value
            decoded[unquote_plus(key)] = unquote_plus(value)
    return raw, decoded


class Recorder:
    """Everything the clients sent (and the simulator's answers), as JSON records."""

    def __init__(self, path=None):
        self.records = []
        self.seq = 0
        self.cond = threading.Condition()
        self.file = open(path, "a", encoding="utf-8") if path else None

    def add(self, kind, **fields):
        with self.cond:
            self.seq += 1
            rec = {"seq": self.seq, "t": round(time.time(), 6), "kind": kind}
            rec.update(fields)
            self.records.append(rec)
            if self.file:
                self.file.write(json.dumps(rec, ensure_ascii=False) + "\n")
                self.file.flush()
            self.cond.notify_all()
            return rec

    def query(self, since=0, kind=None, listener=None, path=None, wait=0.0):
        def pick():
            out = []
            for r in self.records:
                if r["seq"] <= since:
                    continue
                if kind and r["kind"] not in kind.split(","):
                    continue
                if listener and r.get("listener") != listener:
                    continue
                if path and r.get("path") != path:
                    continue
                out.append(r)
            return out

        deadline = time.monotonic() + wait
        with self.cond:
            found = pick()
            while not found and time.monotonic() < deadline:
                self.cond.wait(deadline - time.monotonic())
                found = pick()
            return found, self.seq

    def clear(self):
        with self.cond:
            self.records = []


class BindError(Exception):
    pass


def describe_bind_error(name, host, port, exc):
    why = {
        errno.EADDRINUSE: "address already in use",
        errno.EACCES: "permission denied (ports below 1024 need root or CAP_NET_BIND_SERVICE)",
        errno.EADDRNOTAVAIL: "address not available on this machine",
    }.get(exc.errno, exc.strerror or str(exc))
    return f"cannot listen on {host}:{port} ({name}): {why}"


class Listener:
    """A TCP listener that can refuse (stop listening) and drop its connections."""

    def __init__(self, sim, name, host, port, on_conn):
        self.sim, self.name, self.host, self.port = sim, name, host, port
        self.on_conn = on_conn
        self.sock = None
        self.conns = set()
        self.lock = threading.Lock()

    def open(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((self.host, self.port))
            s.listen(64)
        except OSError as exc:
            s.close()
            raise BindError(describe_bind_error(self.name, self.host, self.port, exc)) from exc
        self.port = s.getsockname()[1]
        s.settimeout(0.2)
        self.sock = s
        threading.Thread(target=self._accept_loop, args=(s,), daemon=True,
                         name=f"accept-{self.name}").start()

    @property
    def listening(self):
        return self.sock is not None

    def _accept_loop(self, s):
        while self.sock is s:
            try:
                conn, addr = s.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            conn.settimeout(None)
            with self.lock:
                self.conns.add(conn)
            threading.Thread(target=self._serve, args=(conn, addr), daemon=True).start()
        s.close()

    def _serve(self, conn, addr):
        conn_id = self.sim.next_conn_id()
        try:
            self.on_conn(conn, addr, conn_id, self)
        except (OSError, ValueError):
            pass
        finally:
            with self.lock:
                self.conns.discard(conn)
            try:
                conn.close()
            except OSError:
                pass

    def refuse(self):
        self.sock = None   # the accept loop closes it within 0.2 s

    def resume(self):
        if not self.listening:
            time.sleep(0.25)
            self.open()

    def drop(self, reset=False):
        with self.lock:
            conns = list(self.conns)
        for c in conns:
            try:
                if reset:
                    # close() from here would not release a socket another
                    # thread is reading; waking that reader lets it close the
                    # socket, and the zero linger turns that close into a reset.
                    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    c.shutdown(socket.SHUT_RD)
                else:
                    c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        return len(conns)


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


class Response:
    def __init__(self, status=200, body=b"", ctype="application/json; charset=utf-8",
                 headers=None, truncate=0):
        self.status, self.body, self.ctype = status, body, ctype
        self.headers = headers or {}
        self.truncate = truncate   # announce this many bytes more than sent, then close


def json_response(obj, status=200):
    return Response(status, jdump(obj).encode("utf-8"))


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


class SimHTTPHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "queue-sim"
    sys_version = ""

    def __init__(self, sock, addr, sim, listener, conn_id):
        self.sim, self.listener, self.conn_id = sim, listener, conn_id
        super().__init__(sock, addr, None)

    def setup(self):
        super().setup()
        self.rfile = RecordingReader(self.rfile)

    def parse_request(self):
        if super().parse_request():
            return True
        head = self.rfile.take()   # not HTTP as http.server reads it: keep the bytes anyway
        self.sim.rec.add("http_bad_request", listener=self.listener.name, conn=self.conn_id,
                         text=head.decode("utf-8", "backslashreplace"), b64=b64(head))
        return False

    def log_message(self, fmt, *args):
        if self.sim.args.verbose:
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
        control = self.listener.name == "control"
        req = Request(self, self.listener, self.path, body, None)
        if not control:
            req.seq = self.sim.rec.add(
                "http_request", listener=req.listener, conn=self.conn_id, peer=req.peer, method=req.method,
                target=req.target, absolute=req.absolute, path=req.path, query=req.q,
                headers=[[k, v] for k, v in self.headers.items()],
                text=head.decode("utf-8", "backslashreplace"), b64=b64(head), body_b64=b64(body),
            )["seq"]
        try:
            if control:
                resp = self.sim.control(req)
            else:
                resp = self.sim.serve_http(req, self)
        except Exception as exc:   # a bug or a bad control request: answer, keep running
            resp = json_response({"ok": False, "error": f"{type(exc).__name__}: {exc}"}, 400 if control else 500)
        if resp is None:           # connection abandoned (silent, client gone)
            self.close_connection = True
            return
        self.write_response(resp)
        if not control:
            self.sim.rec.add("http_response", listener=req.listener, conn=self.conn_id, req=req.seq,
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
        while keep_holding() and not self.sim.stopping.is_set():
            ready, _, _ = select.select([sock], [], [], 0.2)
            if ready:
                try:
                    peek = sock.recv(1, socket.MSG_PEEK)
                except OSError:
                    peek = b""
                if not peek:
                    return False
                time.sleep(0.2)
        return not self.sim.stopping.is_set()


class ChannelClient:
    def __init__(self, conn_id, sock, peer):
        self.id, self.sock, self.peer = conn_id, sock, peer
        self.window_code = None
        self.connected_at = time.time()
        self.last_heartbeat = None
        self.send_lock = threading.Lock()

    def view(self):
        return {"conn": self.id, "peer": self.peer, "windowCode": self.window_code,
                "connectedAt": self.connected_at, "lastHeartbeat": self.last_heartbeat}


class Sim:
    def __init__(self, args):
        self.args = args
        self.rec = Recorder(args.record)
        self.lock = threading.RLock()
        self.changed = threading.Condition(self.lock)
        self.stopping = threading.Event()
        self._conn_ids = 0
        self.counters = [{"code": c, "name": n} for c, n in args.counter]
        self.users = {u: {"password": p, "staffId": s} for u, p, s in args.user}
        self.customers = []
        self.next_ticket = 1
        self.version = 0
        self.tokens = {}
        self.poll_seen = {}
        self.captures = {}
        self.capture_history = []
        self.channel_clients = {}
        self.faults = []
        self.silent = set()
        self.last_bridge_login = None
        self.first_connected = args.first_connected
        self.poll_hold = args.poll_hold
        self.listeners = {}
        for _ in range(args.customers):
            self.add_customer(push=False)

    def next_conn_id(self):
        with self.lock:
            self._conn_ids += 1
            return self._conn_ids

    # ----- start and stop -------------------------------------------------

    def start(self):
        a = self.args
        http_conn = self.http_conn
        plan = []   # (name, host, port, handler, required, off-message)
        if a.mode == "local":
            plan.append(("http", a.bind, a.http_port, http_conn, True, None))
            plan.append(("channel", a.bind, a.channel_port, self.channel_conn, True, None))
            if a.port80 is not None:
                plan.append(("port80", a.bind, a.port80, http_conn, False,
                             "showCapture.do/closeCapture.do (port 80 features) are OFF"))
        else:
            plan.append(("cloud", a.bind, a.cloud_port, http_conn, True, None))
            if a.port80 is not None and a.port80 != a.cloud_port:
                plan.append(("port80", a.bind, a.port80, http_conn, False,
                             "the cloud routes on port 80 (the client's polling) are OFF"))
        plan.append(("control", a.control_bind, a.control_port, http_conn, True, None))
        for name, host, port, handler, required, off in plan:
            listener = Listener(self, name, host, port, handler)
            try:
                listener.open()
            except BindError as exc:
                if required:
                    self.stop()
                    raise
                sys.stderr.write(f"queue-sim: warning: {exc}; {off}; carrying on\n")
                continue
            self.listeners[name] = listener

    def stop(self):
        self.stopping.set()
        with self.changed:
            self.changed.notify_all()
        for listener in self.listeners.values():
            listener.refuse()
            listener.drop()

    def ports(self):
        names = ("http", "channel", "port80", "cloud", "control")
        ports = {n: (self.listeners[n].port if n in self.listeners else None) for n in names}
        if self.args.mode == "cloud" and self.args.port80 == self.args.cloud_port:
            ports["port80"] = ports["cloud"]   # one listener serves both
        return ports

    # ----- connections ----------------------------------------------------

    def http_conn(self, sock, addr, conn_id, listener):
        SimHTTPHandler(sock, addr, self, listener, conn_id)

    def channel_conn(self, sock, addr, conn_id, listener):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        client = ChannelClient(conn_id, sock, "%s:%d" % addr[:2])
        with self.lock:
            self.channel_clients[conn_id] = client
        self.rec.add("channel_connect", listener="channel", conn=conn_id, peer=client.peer)
        buf = b""
        try:
            while True:
                data = sock.recv(65536)
                if not data:
                    break
                self.rec.add("channel_data", listener="channel", conn=conn_id,
                             text=data.decode(CHANNEL_ENCODING, "backslashreplace"), b64=b64(data))
                buf += data
                while b"\r" in buf:
                    i = buf.index(b"\r") + 1
                    self.channel_message(client, buf[:i])
                    buf = buf[i:]
        except OSError:
            pass
        finally:
            with self.lock:
                self.channel_clients.pop(conn_id, None)
            self.rec.add("channel_close", listener="channel", conn=conn_id,
                         leftover_text=buf.decode(CHANNEL_ENCODING, "backslashreplace"), leftover_b64=b64(buf))

    def channel_message(self, client, raw):
        text = raw.decode(CHANNEL_ENCODING, "backslashreplace")
        try:
            obj = json.loads(text[:-1])
        except ValueError:
            obj = None
        self.rec.add("channel_message", listener="channel", conn=client.id, text=text, b64=b64(raw), json=obj)
        if not isinstance(obj, dict):
            return
        if obj.get("action") == "login":
            client.window_code = obj.get("windowCode")
            if self.first_connected:
                self.push_event({"action": "firstConnected", "windowCode": client.window_code}, to=client.id)
        elif obj.get("action") == "heartbeat":
            client.last_heartbeat = time.time()

    def push_raw(self, data, to=None, split=None, delay=0.0, force=False):
        """Write data to channel clients; split: a number of parts or a list of cut offsets."""
        if "channel" in self.silent and not force:
            return []
        if isinstance(split, int) and split > 1:
            step = max(1, -(-len(data) // split))
            cuts = list(range(step, len(data), step))
        elif isinstance(split, list):
            cuts = sorted(int(c) for c in split if 0 < int(c) < len(data))
        else:
            cuts = []
        bounds = [0] + cuts + [len(data)]
        writes = [data[bounds[i]:bounds[i + 1]] for i in range(len(bounds) - 1)]
        with self.lock:
            clients = list(self.channel_clients.values())
        if to is not None:
            clients = [c for c in clients if c.id == to or (c.window_code is not None and c.window_code == to)]
        sent = []
        for c in clients:
            try:
                with c.send_lock:
                    for i, w in enumerate(writes):
                        if i and delay:
                            time.sleep(delay)
                        c.sock.sendall(w)
            except OSError:
                continue
            sent.append(c.id)
            self.rec.add("channel_push", listener="channel", conn=c.id, writes=len(writes),
                         text=data.decode(CHANNEL_ENCODING, "backslashreplace"), b64=b64(data))
        return sent

    def push_event(self, obj, to=None):
        try:
            data = jdump(obj).encode(CHANNEL_ENCODING)
        except UnicodeEncodeError:
            data = json.dumps(obj, separators=(",", ":")).encode("ascii")
        return self.push_raw(data, to=to)

    # ----- the queue ------------------------------------------------------

    def counter(self, code):
        return next((c for c in self.counters if c["code"] == code), None)

    def waiting(self):
        return [c for c in self.customers if c["state"] == "waiting"]

    def bump(self):
        self.version += 1
        self.changed.notify_all()

    def add_customer(self, number=None, name="", push=True):
        with self.lock:
            cust = {"id": len(self.customers) + 1, "number": number or "A%03d" % self.next_ticket,
                    "name": name, "state": "waiting", "windowCode": None, "createdAt": time.time()}
            self.next_ticket += 1
            self.customers.append(cust)
            self.bump()
            waiting = len(self.waiting())
        pushed = self.push_event({"action": "addQueue", "queueId": cust["id"], "number": cust["number"],
                                  "waitCount": waiting}) if push else []
        return cust, pushed

    def call(self, window_code, number=None):
        with self.lock:
            cands = [c for c in self.waiting() if number is None or c["number"] == number]
            if not cands:
                return None, []
            cust = cands[0]
            for c in self.customers:
                if c["state"] == "called" and c["windowCode"] == window_code:
                    c["state"] = "done"
            cust.update(state="called", windowCode=window_code, calledAt=time.time())
            self.bump()
            counter = self.counter(window_code) or {}
        pushed = self.push_event({"action": "call", "windowCode": window_code, "windowName": counter.get("name", ""),
                                  "queueId": cust["id"], "number": cust["number"]})
        return cust, pushed

    def cancel(self, number=None):
        with self.lock:
            cands = [c for c in self.waiting() if number is None or c["number"] == number]
            if not cands:
                return None, []
            cust = cands[0]
            cust["state"] = "cancelled"
            self.bump()
        pushed = self.push_event({"action": "cancelQueue", "queueId": cust["id"], "number": cust["number"]})
        return cust, pushed

    def queue_view(self, window_code):
        with self.lock:
            current = next((c for c in self.customers
                            if c["state"] == "called" and c["windowCode"] == window_code), None)
            return {"window": self.counter(window_code) or {"code": window_code, "name": ""},
                    "current": current, "waiting": self.waiting(), "version": self.version}

    # ----- HTTP: faults, then routes --------------------------------------

    def match_fault(self, req):
        with self.lock:
            for rule in self.faults:
                if rule.get("listener") and rule["listener"] != req.listener:
                    continue
                if rule.get("path") and rule["path"] not in req.target:
                    continue
                if rule.get("count") is not None:
                    if rule["count"] <= 0:
                        continue
                    rule["count"] -= 1
                    rule["used"] = rule.get("used", 0) + 1
                return dict(rule)
        return None

    def serve_http(self, req, handler):
        if req.listener in self.silent:
            if not handler.hold(lambda: req.listener in self.silent):
                return None
        rule = self.match_fault(req)
        if rule:
            if rule.get("delay"):
                time.sleep(float(rule["delay"]))
            if rule.get("silent"):
                handler.hold(lambda: not self.stopping.is_set())
                return None
            return Response(int(rule.get("status", 200)), base64.b64decode(rule.get("body_b64", "")),
                            rule.get("contentType", "application/json; charset=utf-8"),
                            truncate=int(rule.get("truncate", 0)))
        route = ROUTES.get(req.path)
        if route:
            return route(self, req)
        if req.path.startswith("/sim/static/"):
            return self.static(req.path[len("/sim/static/"):])
        if req.path == "/":
            return self.page("index.html")
        if req.path == "/favicon.ico":
            return Response(204, b"", None)
        return json_response({"status": False, "message": "没有这个接口：" + req.path}, 404)

    def static(self, name):
        types = {".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8",
                 ".js": "text/javascript; charset=utf-8"}
        path = os.path.join(PAGES_DIR, name)
        if "/" in name or "\\" in name or name.startswith(".") or not os.path.isfile(path):
            return json_response({"status": False, "message": "not found"}, 404)
        with open(path, "rb") as f:
            return Response(200, f.read(), types.get(os.path.splitext(name)[1], "application/octet-stream"))

    page = static

    # Local mode: counter list, login, pages

    def fetch_all_window(self, req):
        return json_response({"status": True, "message": "",
                              "data": [{"name": c["name"], "code": c["code"]} for c in self.counters]})

    def login_by_window(self, req):
        code = unquote(req.raw.get("windowCode", ""))
        if not code:
            return json_response({"status": False, "message": "窗口编号不能为空！"})
        if not self.counter(code):
            return json_response({"status": False, "message": "窗口不存在：" + code})
        return json_response({"status": True, "message": "登录成功"})

    def staff_login(self, req):   # the staff-login page's own form (simulator only)
        if not req.q.get("staffNo"):
            return json_response({"status": False, "message": "请输入工号"})
        return json_response({"status": True, "message": "登录成功"})

    def queue_do(self, req):      # the calling page's list (simulator only)
        return json_response({"status": True, "data": self.queue_view(req.q.get("windowCode", ""))})

    def call_next_do(self, req):  # the calling page's "call next" (simulator only)
        cust, _ = self.call(req.q.get("windowCode", ""))
        if not cust:
            return json_response({"status": False, "message": "没有等待的客户"})
        return json_response({"status": True, "message": "请 %s 号" % cust["number"], "data": cust})

    # Port 80 features: capture announce and withdraw

    def show_capture(self, req):
        code, url = req.raw.get("windowCode", ""), req.raw.get("imgUrl", "")
        if url.lower().startswith("http%3a"):
            url = unquote(url)
        if not code:
            return json_response({"status": False, "message": "窗口编号不能为空"})
        if not url:
            return json_response({"status": False, "message": "图片地址不能为空"})
        entry = {"windowCode": code, "imgUrl": url, "shown": True, "state": "fetching",
                 "requestedAt": time.time(), "req": req.seq}
        with self.lock:
            self.captures[code] = entry
            self.capture_history.append(entry)
        threading.Thread(target=self.fetch_capture, args=(entry,), daemon=True).start()
        return json_response({"status": True, "message": "投屏成功"})

    def fetch_capture(self, entry):
        url = entry["imgUrl"]
        try:
            if not url.startswith("http://"):
                raise ValueError("only http:// picture addresses are fetched")
            hostport, slash, rest = url[len("http://"):].partition("/")
            host, _, port = hostport.partition(":")
            conn = http.client.HTTPConnection(host, int(port or 80), timeout=5)
            try:
                conn.request("GET", slash + rest)
                resp = conn.getresponse()
                data = resp.read()
            finally:
                conn.close()
            entry.update(state="ok", httpStatus=resp.status, contentType=resp.getheader("Content-Type"),
                         length=len(data), bytes=data)
        except Exception as exc:
            entry.update(state="error", error=f"{type(exc).__name__}: {exc}")
        entry["fetchedAt"] = time.time()
        self.rec.add("capture_fetch", **{k: v for k, v in entry.items() if k != "bytes"})

    def close_capture(self, req):
        code = req.raw.get("windowCode", "")
        if not code:
            return json_response({"status": False, "message": "窗口编号不能为空"})
        with self.lock:
            if code in self.captures:
                self.captures[code]["shown"] = False
        return json_response({"status": True, "message": "关闭成功"})

    # Cloud mode: login, bridge and calling pages, polling

    def index_php(self, req):
        q = req.q
        if q.get("g") != "Alone":
            return json_response({"status": False, "message": "未知分组"}, 404)
        handler = CLOUD_ROUTES.get((q.get("m"), q.get("a")))
        if not handler:
            return json_response({"status": False, "message": "未知接口"}, 404)
        return handler(self, req)

    def ajax_login(self, req):
        user, pwd = req.q.get("userName", ""), req.q.get("userPwd", "")
        with self.lock:
            known = self.users.get(user)
            if not known or known["password"] != pwd:
                return json_response({"success": False, "message": "用户名或密码错误"})
            token = "simtoken%04d" % (len(self.tokens) + 1)
            self.tokens[token] = {"user": user, "staffId": known["staffId"], "version": self.version}
        return json_response({"success": True, "message": "登录成功", "token": token,
                              "staffId": known["staffId"]})

    def bridge_report(self, req):  # the bridge page reports what bridgeLogin received
        with self.lock:
            self.last_bridge_login = req.json_body()
        return json_response({"status": True})

    def cloud_queue(self, req):
        token = req.q.get("token", "")
        with self.lock:
            info = self.tokens.get(token)
        view = self.queue_view("cloud-" + (info["user"] if info else "anonymous"))
        view["tokenKnown"] = info is not None
        return json_response({"status": True, "data": view})

    def cloud_call_next(self, req):
        info = self.tokens.get(req.q.get("token", ""))
        cust, _ = self.call("cloud-" + (info["user"] if info else "anonymous"))
        if not cust:
            return json_response({"status": False, "message": "没有等待的客户"})
        return json_response({"status": True, "message": "请 %s 号" % cust["number"], "data": cust})

    def fetch_queue_change(self, req):
        """Status 2 with the waiting list after a change, else status 1 after --poll-hold seconds."""
        token = req.q.get("token", "")
        key = token or req.q.get("identity") or req.peer
        deadline = time.monotonic() + self.poll_hold
        with self.changed:
            if key not in self.poll_seen:
                self.poll_seen[key] = self.tokens.get(token, {}).get("version", self.version)
            while (self.version == self.poll_seen[key] and not self.stopping.is_set()
                   and time.monotonic() < deadline):
                self.changed.wait(min(0.5, max(0.0, deadline - time.monotonic())))
            if self.version != self.poll_seen[key]:
                self.poll_seen[key] = self.version
                return json_response({"status": 2, "queueRemain": [c["number"] for c in self.waiting()]})
        return json_response({"status": 1})

    # ----- control --------------------------------------------------------

    def control(self, req):
        if req.path in ("/", "/control", "/control/"):
            return self.page("dashboard.html")
        if req.path.startswith("/sim/static/"):
            return self.static(req.path[len("/sim/static/"):])
        name = req.path[len("/control/"):] if req.path.startswith("/control/") else None
        op = CONTROL.get(name)
        if not op:
            return json_response({"ok": False, "error": "unknown control endpoint", "endpoints": sorted(CONTROL)}, 404)
        body = req.json_body()
        for k, v in req.q.items():
            body.setdefault(k, v)
        result = op(self, body)
        if isinstance(result, Response):
            return result
        out = {"ok": True}
        out.update(result or {})
        return json_response(out)

    def c_state(self, b):
        with self.lock:
            return {
                "mode": self.args.mode, "bind": self.args.bind, "ports": self.ports(), "counters": self.counters,
                "customers": self.customers, "waiting": [c["number"] for c in self.waiting()],
                "version": self.version,
                "channelClients": [c.view() for c in self.channel_clients.values()],
                "tokens": self.tokens, "lastBridgeLogin": self.last_bridge_login,
                "captures": [self.capture_view(e, False) for e in self.captures.values()],
                "faults": self.faults, "silent": sorted(self.silent),
                "refusing": sorted(n for n, l in self.listeners.items() if not l.listening),
                "settings": {"firstConnected": self.first_connected, "pollHold": self.poll_hold},
            }

    def c_add_customer(self, b):
        cust, pushed = self.add_customer(b.get("number"), b.get("name", ""), as_bool(b.get("push"), True))
        return {"customer": cust, "pushedTo": pushed}

    def c_call(self, b):
        code = b.get("windowCode") or (self.counters[0]["code"] if self.counters else "")
        cust, pushed = self.call(code, b.get("number"))
        return {"customer": cust, "pushedTo": pushed}

    def c_cancel(self, b):
        cust, pushed = self.cancel(b.get("number"))
        return {"customer": cust, "pushedTo": pushed}

    def c_push(self, b):
        enc = b.get("encoding", CHANNEL_ENCODING)
        if "b64" in b:
            data = base64.b64decode(b["b64"])
        elif "text" in b:
            data = b["text"].encode(enc)
        elif "json" in b:
            objs = b["json"] if isinstance(b["json"], list) else [b["json"]]
            data = b"".join(jdump(o).encode(enc) for o in objs)
        else:
            raise ValueError("give one of json, text, b64")
        data += b.get("terminator", "").encode(enc)
        to = b.get("to")
        if isinstance(to, str) and to.isdigit():
            to = int(to)
        split = b.get("split")
        if isinstance(split, str):
            split = int(split)
        sent = self.push_raw(data, to=to, split=split, delay=float(b.get("delay", 0.05 if split else 0)),
                             force=as_bool(b.get("force")))
        return {"sentTo": sent, "bytes": len(data)}

    def targets(self, b):
        target = b.get("target", "all")
        names = [n for n in self.listeners if n != "control"] if target == "all" else [target]
        for n in names:
            if n not in self.listeners or n == "control":
                raise ValueError(f"no listener {n!r}; have {sorted(self.listeners)}")
        return names

    def c_drop(self, b):
        return {"dropped": {n: self.listeners[n].drop(as_bool(b.get("reset"))) for n in self.targets(b)}}

    def c_refuse(self, b):
        on = as_bool(b.get("on"), True)
        for n in self.targets(b):
            if on:
                self.listeners[n].refuse()
            else:
                self.listeners[n].resume()
        if on:
            time.sleep(0.3)   # the listening sockets are closed when this answer goes out
        return {"refusing": sorted(n for n, l in self.listeners.items() if not l.listening)}

    def c_silent(self, b):
        on = as_bool(b.get("on"), True)
        with self.lock:
            for n in self.targets(b):
                (self.silent.add if on else self.silent.discard)(n)
            return {"silent": sorted(self.silent)}

    def add_fault(self, b, status, default_body):
        if "b64" in b:
            body = base64.b64decode(b["b64"])
        elif "json" in b:
            body = jdump(b["json"]).encode("utf-8")
        else:
            body = b.get("body", default_body).encode("utf-8")
        rule = {"path": b.get("path", ""), "listener": b.get("listener", ""), "status": int(b.get("status", status)),
                "body_b64": b64(body), "contentType": b.get("contentType", "application/json; charset=utf-8"),
                "count": int(b["count"]) if b.get("count") is not None else None,
                "delay": float(b.get("delay", 0)), "truncate": int(b.get("truncate", 0)),
                "silent": as_bool(b.get("silent"))}
        with self.lock:
            self.faults.append(rule)
        return {"rule": rule}

    def c_answer(self, b):
        return self.add_fault(b, 200, "")

    def c_error_status(self, b):
        return self.add_fault(b, 500, "simulated server error")

    def c_broken_body(self, b):
        return self.add_fault(b, 200, '{"status":tru')

    def c_reset(self, b):
        with self.lock:
            self.faults.clear()
            self.silent.clear()
        for listener in self.listeners.values():
            listener.resume()
        return {}

    def c_settings(self, b):
        with self.lock:
            if "firstConnected" in b:
                self.first_connected = as_bool(b["firstConnected"])
            if "pollHold" in b:
                self.poll_hold = float(b["pollHold"])
            if "counters" in b:
                self.counters = [{"code": c["code"], "name": c.get("name", "")} for c in b["counters"]]
            return {"settings": {"firstConnected": self.first_connected, "pollHold": self.poll_hold},
                    "counters": self.counters}

    def c_records(self, b):
        recs, last = self.rec.query(int(b.get("since", 0)), b.get("kind"), b.get("listener"), b.get("path"),
                                    float(b.get("wait", 0)))
        if b.get("format") == "jsonl":
            text = "".join(json.dumps(r, ensure_ascii=False) + "\n" for r in recs)
            return Response(200, text.encode("utf-8"), "application/x-ndjson; charset=utf-8")
        return {"records": recs, "last": last}

    def c_clear_records(self, b):
        self.rec.clear()
        return {}

    def capture_view(self, e, with_bytes):
        v = {k: val for k, val in e.items() if k != "bytes"}
        if with_bytes and "bytes" in e:
            v["b64"] = b64(e["bytes"])
        return v

    def c_captures(self, b):
        with self.lock:
            return {"captures": [self.capture_view(e, as_bool(b.get("b64"))) for e in self.capture_history]}

    def c_capture(self, b):
        with self.lock:
            e = self.captures.get(b.get("windowCode", ""))
        if not e or "bytes" not in e:
            return json_response({"ok": False, "error": "no picture fetched for this windowCode"}, 404)
        return Response(200, e["bytes"], e.get("contentType") or "application/octet-stream")

    def c_shutdown(self, b):
        threading.Timer(0.2, self.stopping.set).start()
        return {}


ROUTES = {
    "/login/fetchAllWindow.do": Sim.fetch_all_window,
    "/login/loginByWindow.do": Sim.login_by_window,
    "/login/staffLoginWindow.do": lambda s, r: s.page("staff-login.html"),
    "/login/staffLogin.do": Sim.staff_login,
    "/callManager/index.do": lambda s, r: s.page("calling.html"),
    "/callManager/queue.do": Sim.queue_do,
    "/callManager/callNext.do": Sim.call_next_do,
    "/callManager/showCapture.do": Sim.show_capture,
    "/callManager/closeCapture.do": Sim.close_capture,
    "/index.php": Sim.index_php,
}

CLOUD_ROUTES = {
    ("StaffLogin", "ajaxLogin"): Sim.ajax_login,
    ("StaffLogin", "bridge4app"): lambda s, r: s.page("bridge.html"),
    ("StaffLogin", "bridgeReport4sim"): Sim.bridge_report,
    ("Queue", "staffIndex4app"): lambda s, r: s.page("cloud-calling.html"),
    ("Queue", "queue4sim"): Sim.cloud_queue,
    ("Queue", "callNext4sim"): Sim.cloud_call_next,
    ("Notify", "fetchQueue4Change"): Sim.fetch_queue_change,
}

CONTROL = {
    "state": Sim.c_state, "addCustomer": Sim.c_add_customer, "call": Sim.c_call, "cancel": Sim.c_cancel,
    "push": Sim.c_push, "dropConnections": Sim.c_drop, "refuse": Sim.c_refuse, "silent": Sim.c_silent,
    "answer": Sim.c_answer, "errorStatus": Sim.c_error_status, "brokenBody": Sim.c_broken_body,
    "reset": Sim.c_reset, "settings": Sim.c_settings, "records": Sim.c_records,
    "clearRecords": Sim.c_clear_records, "captures": Sim.c_captures, "capture": Sim.c_capture,
    "shutdown": Sim.c_shutdown,
}


def parse_args(argv):
    def counter(text):
        code, sep, name = text.partition("=")
        if not sep or not code:
            raise argparse.ArgumentTypeError("expected CODE=NAME")
        return code, name

    def user(text):
        parts = text.split(":")
        if len(parts) not in (2, 3) or not parts[0]:
            raise argparse.ArgumentTypeError("expected NAME:PASSWORD[:STAFFID]")
        staff = parts[2] if len(parts) == 3 else "12"
        return parts[0], parts[1], int(staff) if staff.isdigit() else staff

    def port(text):
        if text == "off":
            return None
        value = int(text)
        if not 0 <= value <= 65535:
            raise argparse.ArgumentTypeError("a port is 0..65535 (0: any free port)")
        return value

    p = argparse.ArgumentParser(prog="queue_sim.py", description=__doc__.split("\n\n")[0])
    p.add_argument("--mode", choices=("local", "cloud"), default="local",
                   help="local: queue server (HTTP, channel, port 80); cloud: cloud server (default local)")
    p.add_argument("--bind", default="127.0.0.1", metavar="ADDR", help="address of all listeners but control")
    p.add_argument("--http-port", type=port, metavar="N", default=8080, help="local queue server HTTP (default 8080)")
    p.add_argument("--channel-port", type=port, metavar="N", default=12029, help="message channel (default 12029)")
    p.add_argument("--port80", type=port, metavar="N", default=80, help="showCapture/closeCapture; in cloud mode the "
                   "cloud routes for polling (default 80; 'off' to skip)")
    p.add_argument("--cloud-port", type=port, metavar="N", default=80, help="cloud server HTTP (default 80)")
    p.add_argument("--control-port", type=port, metavar="N", default=8081, help="control endpoint (default 8081)")
    p.add_argument("--control-bind", metavar="ADDR",
                   help="address of the control endpoint (default: --bind if loopback, else 127.0.0.1)")
    p.add_argument("--counter", type=counter, action="append", metavar="CODE=NAME",
                   help="a counter (repeatable; default W01=柜台一 W02=柜台二)")
    p.add_argument("--user", type=user, action="append", metavar="NAME:PASSWORD[:STAFFID]",
                   help="a cloud user (repeatable; default staff01:123456:12)")
    p.add_argument("--customers", type=int, default=0, metavar="N", help="customers waiting at start")
    p.add_argument("--first-connected", action="store_true",
                   help='push {"action":"firstConnected"} after each channel "login"')
    p.add_argument("--poll-hold", type=float, default=20.0, metavar="SECONDS",
                   help="seconds a fetchQueue4Change waits for a change before status 1 (default 20)")
    p.add_argument("--record", metavar="FILE", help="append every record to FILE as JSON lines")
    p.add_argument("--ready-file", metavar="FILE", help="also write the ready JSON to FILE")
    p.add_argument("--verbose", action="store_true", help="log each HTTP request to stderr")
    args = p.parse_args(argv)
    for name in ("http_port", "channel_port", "cloud_port", "control_port"):
        if getattr(args, name) is None:
            p.error(f"--{name.replace('_', '-')} cannot be off")
    args.counter = args.counter or [("W01", "柜台一"), ("W02", "柜台二")]
    args.user = args.user or [("staff01", "123456", 12)]
    if not args.control_bind:
        args.control_bind = args.bind if args.bind.startswith("127.") else "127.0.0.1"
    return args


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    sim = Sim(args)
    try:
        sim.start()
    except BindError as exc:
        sys.stderr.write(f"queue-sim: error: {exc}\n")
        return 2
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: sim.stopping.set())
    ports = sim.ports()
    ready = {"event": "ready", "mode": args.mode, "bind": args.bind, "controlBind": args.control_bind,
             "pid": os.getpid(), "ports": ports,
             "control": f"http://{args.control_bind}:{ports['control']}/control/", "record": args.record}
    line = json.dumps(ready, ensure_ascii=False)
    if args.ready_file:
        with open(args.ready_file, "w", encoding="utf-8") as f:
            f.write(line + "\n")
    try:
        print("READY " + line, flush=True)
    except BrokenPipeError:
        pass
    while not sim.stopping.wait(0.5):
        pass
    sim.stop()
    sys.stderr.write("queue-sim: stopped\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
