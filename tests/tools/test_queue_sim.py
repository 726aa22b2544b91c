#!/usr/bin/env python3
"""Smoke test of tools/queue-sim: each endpoint answers in the right form, the
channel takes a "login" and pushes "addQueue", control drives it, and the
recorder keeps the exact bytes. Ephemeral ports only, so it runs in parallel."""

import base64
import http.server
import json
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SIM = os.path.join(HERE, "..", "..", "tools", "queue-sim", "queue_sim.py")
HOST = "127.0.0.1"


def start_sim(*args, expect_ready=True):
    proc = subprocess.Popen([sys.executable, SIM, "--bind", HOST, "--control-port", "0", *args],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if not expect_ready:
        return proc, None
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.2)
        if ready:
            line = proc.stdout.readline().decode("utf-8")
            if line.startswith("READY "):
                return proc, json.loads(line[len("READY "):])
            if not line:
                break
    proc.kill()
    raise AssertionError("no READY line: " + proc.communicate()[1].decode("utf-8", "replace"))


def stop_sim(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        _, err = proc.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise
    return proc.returncode, err.decode("utf-8", "replace")


def get(port, path, data=None, method=None, timeout=5):
    req = urllib.request.Request(f"http://{HOST}:{port}{path}", data=data, method=method)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, r.headers, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


def raw_http(port, request, timeout=5):
    with socket.create_connection((HOST, port), timeout=timeout) as s:
        s.sendall(request)
        data = b""
        while b"\r\n\r\n" not in data:
            data += s.recv(65536)
        head, _, body = data.partition(b"\r\n\r\n")
        length = int([h for h in head.split(b"\r\n") if h.lower().startswith(b"content-length:")][0].split(b":")[1])
        while len(body) < length:
            body += s.recv(65536)
        return head, body


class Control:
    def __init__(self, port):
        self.port = port

    def __call__(self, endpoint, /, **body):
        status, _, data = get(self.port, "/control/" + endpoint, json.dumps(body).encode("utf-8"), "POST")
        answer = json.loads(data)
        assert status == 200 and answer["ok"], answer
        return answer

    def records(self, **query):
        qs = "&".join(f"{k}={v}" for k, v in query.items())
        return json.loads(get(self.port, "/control/records?" + qs, timeout=15)[2])["records"]


def read_json_push(sock, timeout=5):
    sock.settimeout(timeout)
    data = b""
    while True:
        data += sock.recv(65536)
        try:
            return json.loads(data.decode("gbk")), data
        except ValueError:
            continue


class LocalMode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.proc, cls.ready = start_sim("--mode", "local", "--http-port", "0", "--channel-port", "0",
                                        "--port80", "0", "--poll-hold", "0")
        cls.ports = cls.ready["ports"]
        cls.ctl = Control(cls.ports["control"])

    @classmethod
    def tearDownClass(cls):
        code, err = stop_sim(cls.proc)
        assert code == 0, err

    def tearDown(self):
        self.ctl("reset")   # faults, silence and refusals end with each test

    def get_json(self, path, port=None):
        status, headers, body = get(port or self.ports["http"], path)
        self.assertEqual(status, 200)
        self.assertIn("charset=utf-8", headers["Content-Type"])
        return json.loads(body.decode("utf-8"))

    def connect_channel(self, window_code):
        s = socket.create_connection((HOST, self.ports["channel"]), timeout=5)
        msg = ('{"action":"login","windowCode":"%s","channel":"call"}\r' % window_code).encode("gbk")
        s.sendall(msg)
        for _ in range(50):
            if any(c["windowCode"] == window_code for c in self.ctl("state")["channelClients"]):
                return s, msg
            time.sleep(0.05)
        self.fail("channel login not seen")

    def test_ready_line(self):
        self.assertEqual(self.ready["event"], "ready")
        for name in ("http", "channel", "port80", "control"):
            self.assertIsInstance(self.ports[name], int)
        self.assertIsNone(self.ports["cloud"])

    def test_login_endpoints(self):
        answer = self.get_json("/login/fetchAllWindow.do")
        self.assertIs(answer["status"], True)
        self.assertEqual(answer["data"], [{"name": "柜台一", "code": "W01"}, {"name": "柜台二", "code": "W02"}])
        self.assertIs(self.get_json("/login/loginByWindow.do?windowCode=W01")["status"], True)
        bad = self.get_json("/login/loginByWindow.do?windowCode=X9")
        self.assertIs(bad["status"], False)
        self.assertTrue(any(ord(ch) > 127 for ch in bad["message"]))

    def test_pages(self):
        for path, needles in [
            ("/callManager/index.do?windowCode=W01&version=20210202",
             ["function notifyRefresh4addQueue", "function notifyRefresh4call", "/sim/static/sim.js"]),
            ("/login/staffLoginWindow.do?channel=call&windowCode=W01", ["staff-login"]),
            ("/index.php?g=Alone&m=StaffLogin&a=bridge4app&fromChannel=winCef&version=20210202",
             ["nativeCall4login", "function bridgeLogin(user, password, target)"]),
            ("/index.php?g=Alone&m=Queue&a=staffIndex4app&token=t&loginType=bridge&version=1",
             ["function processQueueChange"]),
            ("/sim/static/sim.js", ["nativeFetchConfig", "nativeRequestNotifyNewWaitor", "window.__sim"]),
        ]:
            status, headers, body = get(self.ports["http"], path)
            self.assertEqual(status, 200, path)
            self.assertIn("charset=utf-8", headers["Content-Type"])
            for needle in needles:
                self.assertIn(needle, body.decode("utf-8"), path)

    def test_channel_login_then_add_customer_pushes_add_queue(self):
        s, msg = self.connect_channel("W01")
        with s:
            rec = [r for r in self.ctl.records(kind="channel_message") if r["json"]
                   and r["json"].get("windowCode") == "W01"][-1]
            self.assertEqual(base64.b64decode(rec["b64"]), msg)   # exact bytes, with the CR
            self.assertEqual(rec["json"]["action"], "login")
            added = self.ctl("addCustomer", name="张三")
            push, _ = read_json_push(s)
            self.assertEqual(push["action"], "addQueue")
            self.assertEqual(push["number"], added["customer"]["number"])
            self.ctl("call", windowCode="W01")
            push, raw = read_json_push(s)
            self.assertEqual(push["action"], "call")
            self.assertIn("柜台一".encode("gbk"), raw)   # pushes are GBK

    def test_push_split_and_drop(self):
        s, _ = self.connect_channel("W02")
        with s:
            payload = {"action": "cancelQueue", "note": "分两次写"}
            whole = json.dumps(payload, ensure_ascii=False, separators=(",", ":")).encode("gbk")
            pusher = threading.Thread(target=self.ctl, args=("push",),
                                      kwargs=dict(json=payload, split=2, delay=0.5, to="W02"))
            pusher.start()
            s.settimeout(5)
            first = s.recv(65536)
            self.assertLess(len(first), len(whole), "the push came in one piece")
            while len(first) < len(whole):
                first += s.recv(65536)
            pusher.join()
            self.assertEqual(first, whole)
            self.ctl("dropConnections", target="channel")
            self.assertEqual(s.recv(10), b"")

    def test_recorder_keeps_raw_http_bytes(self):
        request = (b"GET http://127.0.0.1:/index.php?g=Alone&m=Notify&a=fetchQueue4Change&token=tk"
                   b"&v=20210202&identity=10.0.0.5-1A2B3C4D HTTP/1.1\r\nhost: 127.0.0.1\r\nX-Odd:  two  spaces\r\n\r\n")
        head, body = raw_http(self.ports["http"], request)
        self.assertTrue(head.startswith(b"HTTP/1.1 200"))
        self.assertEqual(json.loads(body)["status"], 1)
        rec = [r for r in self.ctl.records(kind="http_request") if r["query"].get("token") == "tk"][-1]
        self.assertEqual(base64.b64decode(rec["b64"]), request)
        self.assertTrue(rec["absolute"])
        self.assertEqual(rec["path"], "/index.php")

    def test_faults(self):
        port = self.ports["http"]
        path = "/login/fetchAllWindow.do"
        self.ctl("errorStatus", path=path, status=500, count=1)
        self.assertEqual(get(port, path)[0], 500)
        self.assertEqual(get(port, path)[0], 200)
        self.ctl("brokenBody", path=path, count=1)
        status, _, body = get(port, path)
        self.assertEqual(status, 200)
        self.assertRaises(ValueError, json.loads, body)
        self.ctl("silent", target="http")
        self.assertRaises((socket.timeout, TimeoutError, urllib.error.URLError), get, port, path, timeout=0.5)
        self.ctl("silent", target="http", on=False)
        self.assertEqual(get(port, path)[0], 200)
        self.ctl("refuse", target="channel")
        self.assertRaises(ConnectionRefusedError, socket.create_connection, (HOST, self.ports["channel"]), 2)
        self.ctl("refuse", target="channel", on=False)
        socket.create_connection((HOST, self.ports["channel"]), 2).close()

    def test_show_capture_fetches_picture(self):
        picture = b"\xff\xd8\xff\xe0 fake jpeg \xff\xd9"

        class Pictures(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", str(len(picture)))
                self.end_headers()
                self.wfile.write(picture)

            def log_message(self, *a):
                pass

        server = http.server.HTTPServer((HOST, 0), Pictures)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            url = f"http://{HOST}:{server.server_port}/capture/01123045.jpg"
            answer = self.get_json(f"/callManager/showCapture.do?windowCode=W01&imgUrl={url}", self.ports["port80"])
            self.assertIs(answer["status"], True)
            for _ in range(100):
                caps = self.ctl("captures")["captures"]
                if caps and caps[-1]["state"] != "fetching":
                    break
                time.sleep(0.05)
            self.assertEqual(caps[-1]["state"], "ok")
            self.assertEqual(caps[-1]["imgUrl"], url)
            self.assertEqual(get(self.ports["control"], "/control/capture?windowCode=W01")[2], picture)
            answer = self.get_json("/callManager/closeCapture.do?windowCode=W01", self.ports["port80"])
            self.assertIs(answer["status"], True)
            self.assertFalse(self.ctl("captures")["captures"][-1]["shown"])
        finally:
            server.shutdown()
            server.server_close()


class CloudMode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.proc, cls.ready = start_sim("--mode", "cloud", "--cloud-port", "0", "--port80", "off",
                                        "--poll-hold", "3")
        cls.port = cls.ready["ports"]["cloud"]
        cls.ctl = Control(cls.ready["ports"]["control"])

    @classmethod
    def tearDownClass(cls):
        code, err = stop_sim(cls.proc)
        assert code == 0, err

    def get_json(self, path):
        status, _, body = get(self.port, path, timeout=10)
        self.assertEqual(status, 200)
        return json.loads(body.decode("utf-8"))

    def test_login_and_polling(self):
        bad = self.get_json("/index.php?g=Alone&m=StaffLogin&a=ajaxLogin&userName=staff01&userPwd=x")
        self.assertIs(bad["success"], False)
        ok = self.get_json("/index.php?g=Alone&m=StaffLogin&a=ajaxLogin&userName=staff01&userPwd=123456")
        self.assertIs(ok["success"], True)
        self.assertTrue(ok["token"])
        self.assertEqual(ok["staffId"], 12)
        poll = ("GET http://%s:/index.php?g=Alone&m=Notify&a=fetchQueue4Change&token=%s&v=20210202"
                "&identity=10.0.0.5-1A2B3C4D HTTP/1.1\r\nHost: %s\r\n\r\n" % (HOST, ok["token"], HOST)).encode()
        result = {}
        waiter = threading.Thread(target=lambda: result.update(answer=raw_http(self.port, poll, timeout=10)))
        started = time.monotonic()
        waiter.start()
        time.sleep(0.5)
        self.ctl("addCustomer")
        waiter.join(10)
        self.assertLess(time.monotonic() - started, 2.5, "the held poll was not answered at the change")
        self.assertEqual(json.loads(result["answer"][1]), {"status": 2, "queueRemain": ["A001"]})
        _, body = raw_http(self.port, poll, timeout=10)   # no change: status 1 after the hold
        self.assertEqual(json.loads(body), {"status": 1})


class StartAndStop(unittest.TestCase):
    def test_port_in_use_is_reported(self):
        with socket.socket() as taken:
            taken.bind((HOST, 0))
            taken.listen(1)
            proc, _ = start_sim("--http-port", str(taken.getsockname()[1]), "--channel-port", "0",
                                "--port80", "off", expect_ready=False)
            out, err = proc.communicate(timeout=10)
            self.assertNotEqual(proc.returncode, 0)
            self.assertIn("already in use", err.decode())
            self.assertNotIn(b"READY", out)

    def test_port80_failure_carries_on_and_sigint_stops(self):
        with socket.socket() as taken:
            taken.bind((HOST, 0))
            taken.listen(1)
            proc, ready = start_sim("--http-port", "0", "--channel-port", "0",
                                    "--port80", str(taken.getsockname()[1]))
            self.assertIsNone(ready["ports"]["port80"])
            proc.send_signal(signal.SIGINT)
            _, err = proc.communicate(timeout=10)
            self.assertEqual(proc.returncode, 0)
            self.assertIn("OFF", err.decode())

    def test_record_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "rec.jsonl")
            proc, ready = start_sim("--http-port", "0", "--channel-port", "0", "--port80", "off", "--record", path)
            get(ready["ports"]["http"], "/login/fetchAllWindow.do")
            stop_sim(proc)
            with open(path, encoding="utf-8") as f:
                kinds = [json.loads(line)["kind"] for line in f]
            self.assertEqual(kinds, ["http_request", "http_response"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
