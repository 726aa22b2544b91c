#!/usr/bin/env python3
"""Rewrites Debian packages so that their data lists only the package's own
directories, not the system's above them (/opt): dpkg takes every listed
directory for the package's and would warn at purge that /opt is not empty,
or remove it where it is empty. Every other member and entry stays as it was.

    drop-system-dirs.py DIR [DIR ...] -- PACKAGE.deb [...]
"""
import io
import sys
import tarfile

AR_MAGIC = b"!<arch>\n"


def read_ar(data):
    if not data.startswith(AR_MAGIC):
        raise SystemExit("not an ar archive")
    members, pos = [], len(AR_MAGIC)
    while pos < len(data):
        header = data[pos:pos + 60]
        size = int(header[48:58].decode().strip())
        body = data[pos + 60:pos + 60 + size]
        members.append((header, body))
        pos += 60 + size + (size % 2)
    return members


def write_ar(members):
    out = bytearray(AR_MAGIC)
    for header, body in members:
        out += header[:48] + str(len(body)).encode().ljust(10) + header[58:60] + body
        if len(body) % 2:
            out += b"\n"
    return bytes(out)


def without(tar_bytes, mode, dropped):
    kept = io.BytesIO()
    with tarfile.open(fileobj=io.BytesIO(tar_bytes), mode="r:" + mode) as src, \
            tarfile.open(fileobj=kept, mode="w:" + mode, format=src.format) as dst:
        for member in src:
            if member.isdir() and member.name.rstrip("/") in dropped:
                continue
            dst.addfile(member, src.extractfile(member) if member.isfile() else None)
    return kept.getvalue()


def main(argv):
    split = argv.index("--")
    dropped = {"./" + d.strip("/") for d in argv[:split]}
    for path in argv[split + 1:]:
        with open(path, "rb") as f:
            members = read_ar(f.read())
        changed = []
        for header, body in members:
            name = header[:16].decode().strip().rstrip("/")
            if name.startswith("data.tar."):
                mode = {"gz": "gz", "xz": "xz", "bz2": "bz2"}[name.rsplit(".", 1)[1]]
                body = without(body, mode, dropped)
            changed.append((header, body))
        with open(path, "wb") as f:
            f.write(write_ar(changed))
        print("%s: %s left to the system" % (path, ", ".join(sorted(d[1:] for d in dropped))))


if __name__ == "__main__":
    main(sys.argv[1:])
