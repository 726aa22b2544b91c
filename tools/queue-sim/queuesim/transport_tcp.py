"""TCP listeners that can refuse (stop listening) and drop their connections."""

import errno
import socket
import struct
import threading
import time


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
    """Accepts on host:port and runs on_conn(sock, addr, conn_id, listener) on a
    thread of its own per connection; conn ids come from next_conn_id()."""

    def __init__(self, name, host, port, on_conn, next_conn_id):
        self.name, self.host, self.port = name, host, port
        self.on_conn = on_conn
        self.next_conn_id = next_conn_id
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
        conn_id = self.next_conn_id()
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
