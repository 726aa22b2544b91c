#!/bin/sh
# Writes the configuration of a private session bus that activates only the
# services named here, never those the machine has installed (a desktop's
# notification daemon, its portals, ...), and prints the configuration's
# path, for dbus-run-session --config-file or dbus-daemon --config-file.
#
# Usage: session-bus.sh DIR [NAME=EXECUTABLE ...]
#   DIR        where bus.conf and its services/ directory go (made if needed)
#   NAME=EXEC  a bus name and the program that the bus starts to own it
set -eu
[ $# -ge 1 ] || { echo "usage: $0 DIR [NAME=EXECUTABLE ...]" >&2; exit 2; }
dir=$1
shift
mkdir -p "$dir/services"
for service in "$@"; do
    name=${service%%=*}
    exec=${service#*=}
    case $name in
        ""|*/*|*[!A-Za-z0-9._-]*) echo "session-bus: bad bus name '$name'" >&2; exit 2 ;;
    esac
    [ -x "$exec" ] || { echo "session-bus: $exec is missing (run scripts/setup.sh)" >&2; exit 1; }
    printf '[D-BUS Service]\nName=%s\nExec=%s\n' "$name" "$exec" >"$dir/services/$name.service"
done
# Paths go into XML: only the characters a path of ours holds.
case $dir in
    *[\&\<\>\"]*) echo "session-bus: unusable directory $dir" >&2; exit 2 ;;
esac
services=$(cd "$dir/services" && pwd)
cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
echo "$(cd "$dir" && pwd)/bus.conf"
