"""The message channel: clients framed by CR, their login and heartbeat, and
the simulator's pushes (GBK JSON, no terminator)."""

import json
import socket
import threading
import time

from .wire import CHANNEL_ENCODING, b64, jdump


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


def cut(data, split):
    """data in writes; split: a number of parts or a list of cut offsets."""
    if isinstance(split, int) and split > 1:
        step = max(1, -(-len(data) // split))
        cuts = list(range(step, len(data), step))
    elif isinstance(split, list):
        cuts = sorted(int(c) for c in split if 0 < int(c) < len(data))
    else:
        cuts = []
    bounds = [0] + cuts + [len(data)]
    return [data[bounds[i]:bounds[i + 1]] for i in range(len(bounds) - 1)]


class Channel:
    """rec records the traffic; silent() says whether pushes are off;
    first_connected() whether a login is answered with firstConnected."""

    def __init__(self, rec, silent, first_connected):
        self.rec = rec
        self._silent = silent
        self._first_connected = first_connected
        self._lock = threading.Lock()
        self._clients = {}

    def clients(self):
        with self._lock:
            return [c.view() for c in self._clients.values()]

    def __call__(self, sock, addr, conn_id, listener):   # a Listener's on_conn
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        client = ChannelClient(conn_id, sock, "%s:%d" % addr[:2])
        with self._lock:
            self._clients[conn_id] = client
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
                    self._message(client, buf[:i])
                    buf = buf[i:]
        except OSError:
            pass
        finally:
            with self._lock:
                self._clients.pop(conn_id, None)
            self.rec.add("channel_close", listener="channel", conn=conn_id,
                         leftover_text=buf.decode(CHANNEL_ENCODING, "backslashreplace"), leftover_b64=b64(buf))

    def _message(self, client, raw):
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
            if self._first_connected():
                self.push_event({"action": "firstConnected", "windowCode": client.window_code}, to=client.id)
        elif obj.get("action") == "heartbeat":
            client.last_heartbeat = time.time()

    def push_raw(self, data, to=None, split=None, delay=0.0, force=False):
        """Writes data to the clients (to: a connection id or window code; default all),
        cut as split says -> the connection ids it reached."""
        if self._silent() and not force:
            return []
        writes = cut(data, split)
        with self._lock:
            clients = list(self._clients.values())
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
