#!/usr/bin/env python3
"""queue-sim: a stand-in queue server (local mode) and cloud server (cloud mode)
for trying, demonstrating and testing the counter client.

Python 3 standard library only. See README.md beside this file; the parts are
in queuesim/ beside it.

Every HTTP listener answers every route of the simulator; the mode only chooses
which listeners start. All listeners bind --bind (127.0.0.1 by default).
"""

import argparse
import json
import os
import signal
import sys

# The suite runs the simulator from the checkout, often as root: leave no
# compiled files behind in it.
sys.dont_write_bytecode = True

from queuesim.server import Sim  # noqa: E402  (after the line above)
from queuesim.transport_tcp import BindError  # noqa: E402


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
