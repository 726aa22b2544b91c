#!/bin/sh
# Builds the Debian package, installs it, starts the installed client under
# Xvfb as root until its login window shows, then as an ordinary account
# against the queue-server simulator until the calling page runs, and finally
# removes and purges the package and checks that nothing of it is left.
#
#   packaging/check-deb.sh [--clean-system] [BUILD_DIR]
#
# By default the package goes onto this machine, in a root of the check's own:
# a mount namespace where /opt, /usr, /etc and /var are overlays over the
# machine's, thrown away at the end, so a tellarion already installed here
# (and anything else of the machine's) stays as it was. apt-get -f install
# fetches what is missing into that root. Where no mount namespace can be
# made, it installs onto the machine itself and refuses to run where
# tellarion is installed already.
# The ordinary account is nobody, with a home of the check's own and the
# browser's sandbox on; the administrator's pro_config.ini it starts from must
# come out of the run unchanged, its own settings landing in its home.
# --clean-system installs it instead into a fresh minimal Debian 12 made with
# debootstrap, without recommended packages, which proves the package's
# dependencies (it downloads some 400 MB); there the client is started as
# root only.
# Needs root either way.
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
clean_system=false
if [ "${1:-}" = --clean-system ]; then
    clean_system=true
    shift
fi
build=${1:-$src/build-deb}
package=tellarion
app_dir=/opt/tellarion
autostart_entry="/etc/xdg/autostart/自动启动的项值名称.desktop"

say() { printf 'check-deb: %s\n' "$*"; }
fail() { say "FAIL: $*" >&2; exit 1; }

build_package() {
    say "building the package in $build"
    cmake -S "$src" -B "$build" -G Ninja >/dev/null
    cmake --build "$build" --target tellarion -j2 >/dev/null
    (cd "$build" && cpack -G DEB >/dev/null)
    deb=$(ls "$build"/${package}_*_amd64.deb)
    depends=$(dpkg-deb -f "$deb" Depends)
    say "Depends: $depends"
    for needed in libqt6webenginecore6-bin fonts-noto-cjk libqt6widgets6 qt6-wayland libqt6dbus6 libcurl4 libmicrohttpd12; do
        case "$depends" in *"$needed"*) ;; *) fail "Depends lacks $needed" ;; esac
    done
}

# Runs the rest of the check on this machine, or in the fresh system at $root.
in_system() {
    if [ -n "${root:-}" ]; then
        chroot "$root" env HOME=/root sh -c "$1"
    else
        sh -c "$1"
    fi
}

check_installed() {
    in_system "dpkg-query -W -f='\${Status}' $package | grep -q 'install ok installed'" \
        || fail "not installed"
    for f in "$app_dir/tellarion" "$app_dir/company-logo.png" "$app_dir/logo.png" \
             "$app_dir/sound/notify.wav" "$app_dir/pro_config.ini.example" \
             /usr/share/icons/hicolor/256x256/apps/tellarion.png \
             /usr/share/applications/tellarion.desktop; do
        in_system "[ -f '$f' ]" || fail "missing $f"
    done
    in_system "[ -d '$app_dir/capture' ]" || fail "missing $app_dir/capture/"
    in_system "[ \"\$(readlink -f /usr/bin/tellarion)\" = '$app_dir/tellarion' ]" \
        || fail "/usr/bin/tellarion does not lead to $app_dir"
    if [ -z "${root:-}" ]; then
        desktop-file-validate /usr/share/applications/tellarion.desktop || fail "menu entry invalid"
    fi
    # /opt is the system's: not among the package's paths.
    in_system "dpkg-query -L $package" | grep -qx /opt && fail "the package lists /opt"
    # The command line answers without a display.
    version=$(in_system "env -u DISPLAY -u WAYLAND_DISPLAY tellarion --version") \
        || fail "tellarion --version failed"
    [ "$version" = "tellarion $(dpkg-deb -f "$deb" Version)" ] || fail "tellarion --version said: $version"
    # The first setup as INSTALL.md gives it: the example copied into place,
    # a value set with the command line; then the file goes again.
    in_system "cp '$app_dir/pro_config.ini.example' '$app_dir/pro_config.ini' &&
               env -u DISPLAY tellarion config set --system 综合设置 runMode LOCAL >/dev/null &&
               [ \"\$(env -u DISPLAY tellarion config get --system 综合设置 runMode)\" = LOCAL ] &&
               rm '$app_dir/pro_config.ini'" \
        || fail "the installed command line did not set up $app_dir/pro_config.ini from the example"
    return 0
}

# A logon of its own (runtime directory, home): another client of root's
# running on the machine holds the single-instance lock of root's logon.
start_client() {
    say "starting the installed client under Xvfb"
    in_system "logon=\$(mktemp -d) && HOME=\$logon XDG_RUNTIME_DIR=\$logon xvfb-run -a -s '-screen 0 1280x800x24' $1 tellarion; status=\$?; rm -rf \$logon; exit \$status" \
        || fail "the installed client did not reach its login window"
}

# An administrator's settings for counter W01 of the simulator at $1, port
# $2, with automatic login. Reading ignores the space after the switch's
# value; the login's write of the switch rewrites that one line, and so shows
# which file it went to.
admin_config() {
    printf '; 管理员的设置\n[综合设置]\nrunMode=LOCAL\nserverPort=%s\n[登陆信息]\nip=%s\nwindowCode=W01\nwindowName=柜台一\n自动模式=1 \n' \
        "$2" "$1"
}

# The client's configuration is in the legacy code page, with CR LF.
in_legacy_code_page() {
    sed 's/$/\r/' | iconv -f UTF-8 -t GBK
}

# What the program directory holds, with owners, modes, sizes and times.
list_app_dir() {
    (cd "$app_dir" && find . -printf '%p %u:%g %m %s %T@\n' | sort)
}

# The installed client as the staff run it: nobody, from the administrator's
# file in the root-owned directory, logging in by itself to the simulator.
start_as_account() {
    work=$(mktemp -d /tmp/tellarion-check-deb.XXXXXX)
    chmod 755 "$work" # the account's home is inside
    # An address of its own keeps the fixed channel port clear of others'.
    address=127.$(shuf -i 100-249 -n 1).$(shuf -i 1-249 -n 1).$(shuf -i 2-249 -n 1)
    say "starting the queue-server simulator on $address"
    python3 "$src/tools/queue-sim/queue_sim.py" --mode local --bind "$address" --http-port 0 \
        --port80 off --control-port 0 --ready-file "$work/ready" >/dev/null 2>"$work/simulator.log" &
    simulator=$!
    until [ -s "$work/ready" ] && [ -z "$(tail -c 1 "$work/ready")" ]; do
        kill -0 "$simulator" 2>/dev/null || { cat "$work/simulator.log" >&2; fail "the simulator did not start"; }
        sleep 0.1
    done
    ready=$(python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); print(r["ports"]["http"], r["control"])' \
        "$work/ready")
    http_port=${ready% *}
    control=${ready#* }
    admin_config "$address" "$http_port" | in_legacy_code_page >"$app_dir/pro_config.ini"
    chown root:root "$app_dir/pro_config.ini"
    chmod 644 "$app_dir/pro_config.ini"
    cp -p "$app_dir/pro_config.ini" "$work/admin.ini"
    admin_config "$address" "$http_port" | sed 's/^自动模式=1 $/自动模式=1/' | in_legacy_code_page >"$work/own.ini"
    list_app_dir >"$work/before"

    say "starting the installed client as an ordinary account under Xvfb"
    xvfb-run -a -s '-screen 0 1280x800x24' "$src/packaging/start-to-calling-page.sh" \
        /usr/bin/tellarion "$work/account" "$control" \
        || fail "the installed client did not reach the calling page as an ordinary account"
    kill "$simulator" && wait "$simulator" || true
    simulator=

    cmp -s "$work/admin.ini" "$app_dir/pro_config.ini" || fail "the administrator's pro_config.ini changed"
    [ "$(stat -c %u:%g:%a "$app_dir/pro_config.ini")" = 0:0:644 ] \
        || fail "the administrator's pro_config.ini is no longer root's"
    list_app_dir >"$work/after"
    diff "$work/before" "$work/after" >&2 || fail "the account changed $app_dir"
    home=$work/account/home
    own=$home/.config/tellarion/pro_config.ini
    [ "$(stat -c %U "$own" 2>/dev/null)" = nobody ] \
        || fail "the account's settings are not in its ~/.config/tellarion/"
    if ! cmp -s "$work/own.ini" "$own"; then
        iconv -f GBK -t UTF-8 "$own" >&2
        fail "the account's pro_config.ini (above) is not the administrator's with the login's values"
    fi
    [ "$(stat -c %U "$home/.local/share/tellarion/capture" 2>/dev/null)" = nobody ] \
        || fail "the account's capture directory is not in its ~/.local/share/tellarion/"
    say "the administrator's file unchanged and root's; the account's settings in its home"
}

remove_package() {
    say "removing"
    # A start-at-logon entry the program left for itself goes with the program.
    in_system "mkdir -p '$(dirname "$autostart_entry")' && printf '[Desktop Entry]\nType=Application\nName=x\nExec=%s/tellarion\n' '$app_dir' > '$autostart_entry'"
    # dpkg's own output: a warning (a directory it took for the package's, say) fails.
    in_system "dpkg -r $package" >"${root:-}/tmp/tellarion-dpkg.out" 2>&1 \
        || { cat "${root:-}/tmp/tellarion-dpkg.out" >&2; fail "dpkg -r failed"; }
    if grep -i warning "${root:-}/tmp/tellarion-dpkg.out" >&2; then fail "dpkg -r warned"; fi
    for f in "$app_dir/tellarion" /usr/bin/tellarion /usr/share/applications/tellarion.desktop \
             /usr/share/icons/hicolor/256x256/apps/tellarion.png "$autostart_entry"; do
        in_system "[ ! -e '$f' ] && [ ! -L '$f' ]" || fail "$f left after dpkg -r"
    done
    in_system "dpkg --purge $package" >"${root:-}/tmp/tellarion-dpkg.out" 2>&1 \
        || { cat "${root:-}/tmp/tellarion-dpkg.out" >&2; fail "dpkg --purge failed"; }
    if grep -i warning "${root:-}/tmp/tellarion-dpkg.out" >&2; then fail "dpkg --purge warned"; fi
    rm -f "${root:-}/tmp/tellarion-dpkg.out"
    in_system "[ ! -e '$app_dir' ]" || fail "$app_dir left after purge"
    in_system "[ -d '$(dirname "$app_dir")' ]" || fail "$(dirname "$app_dir") went with the package"
}

# The directories dpkg changes, as overlays in a mount namespace: what the
# check installs and removes lands in a scratch tmpfs, gone with the namespace.
own_root_dirs="/opt /usr /etc /var"

# The scratch directory's mount point, empty outside the namespace; in the
# build directory, which the check has anyway.
own_root_scratch=$build/check-deb-root

own_root_possible() {
    mkdir -p "$own_root_scratch"
    unshare --mount --propagation private sh -c '
        mount -t tmpfs tmpfs "$1" && mkdir "$1/u" "$1/w" &&
        mount -t overlay overlay -o "lowerdir=/opt,upperdir=$1/u,workdir=$1/w" /opt' sh "$own_root_scratch" 2>/dev/null
}

# In the namespace: each directory becomes an overlay on the machine's; the
# mounts inside it (a container's /etc/resolv.conf, say) are put back on top.
enter_own_root() {
    scratch=$own_root_scratch
    mount -t tmpfs -o mode=700 tmpfs "$scratch"
    mkdir "$scratch/kept"
    n=0
    for d in $own_root_dirs; do
        [ -d "$d" ] || continue
        submounts=$(findmnt -rn -o TARGET | grep "^$d/" | sort || true)
        kept=
        for m in $submounts; do
            n=$((n + 1))
            if [ -d "$m" ]; then mkdir "$scratch/kept/$n"; else touch "$scratch/kept/$n"; fi
            mount --rbind "$m" "$scratch/kept/$n"
            kept="$kept $n:$m"
        done
        name=$(echo "$d" | tr / _)
        mkdir "$scratch/upper$name" "$scratch/work$name"
        mount -t overlay overlay -o "lowerdir=$d,upperdir=$scratch/upper$name,workdir=$scratch/work$name" "$d"
        for entry in $kept; do
            mount --rbind "$scratch/kept/${entry%%:*}" "${entry#*:}"
        done
    done
    say "in a root of the check's own: $own_root_dirs are overlays"
}

if [ "$(id -u)" -ne 0 ]; then
    say "skipped: run as root, the check installs a system package" >&2
    exit 77
fi

if $clean_system; then
    root=$(mktemp -d /var/tmp/tellarion-clean.XXXXXX)
    chmod 755 "$root" # apt downloads as its own user
    release_root() {
        for m in dev/shm dev proc; do
            if mountpoint -q "$root/$m"; then umount "$root/$m"; fi
        done
        # Only once nothing of the host is mounted inside any more.
        if ! grep -q " $root/" /proc/mounts; then rm -rf --one-file-system "$root"; fi
    }
    trap release_root EXIT
    build_package
    say "making a minimal Debian 12 in $root"
    debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >/dev/null
    mount -t proc proc "$root/proc"
    mount --bind /dev "$root/dev"
    mount --bind /dev/shm "$root/dev/shm"
    cp "$deb" "$root/tmp/"
    cp "$src/packaging/start-to-login.sh" "$root/tmp/"
    say "installing $(basename "$deb") without recommended packages"
    in_system "export DEBIAN_FRONTEND=noninteractive; apt-get update -qq && apt-get install -y -qq --no-install-recommends /tmp/$(basename "$deb") xvfb xauth xdotool >/dev/null" \
        || fail "apt-get could not install the package"
    check_installed
    start_client /tmp/start-to-login.sh
    # Not as an ordinary account: the kernel refuses the browser's sandbox its
    # user namespaces inside a chroot.
    remove_package
    say "OK on a clean Debian 12: installs, starts to its login window, removes cleanly"
    exit 0
fi

# Another check on this machine (a second checkout's suite) holds the system's
# package: wait for it rather than take it to be ours. Taken once, before the
# check moves into a root of its own.
if [ -z "${TELLARION_CHECK_DEB_ROOT:-}" ]; then
    exec 9>/var/lock/tellarion-check-deb.lock
    flock 9
    if own_root_possible; then
        export TELLARION_CHECK_DEB_ROOT=1
        exec unshare --mount --propagation private sh "$0" "$build"
    fi
    say "no mount namespace here: the package goes onto the machine itself"
fi
if [ -n "${TELLARION_CHECK_DEB_ROOT:-}" ]; then
    enter_own_root
    # The machine's installation, if any, goes in this root only.
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        say "the machine has $package $(dpkg-query -W -f='${Version}' "$package"); purged in the check's root only"
        dpkg --purge "$package" >/dev/null
    fi
    rm -rf "$app_dir" "$autostart_entry"
else
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        fail "$package is installed on this machine already; remove it first"
    fi
    [ ! -e "$autostart_entry" ] || fail "$autostart_entry exists already; it is not this check's to touch"
fi
work=
simulator=
clean_up() {
    if [ -n "$simulator" ]; then kill "$simulator" 2>/dev/null || true; fi
    if [ -n "$work" ]; then rm -rf "$work"; fi
    dpkg --purge "$package" >/dev/null 2>&1 || true
    rm -f "$autostart_entry"
}
trap clean_up EXIT
trap 'exit 1' HUP INT TERM
build_package
say "installing $(basename "$deb")"
if ! dpkg -i "$deb"; then
    DEBIAN_FRONTEND=noninteractive apt-get -f install -y -qq
fi
check_installed
start_client "$src/packaging/start-to-login.sh"
start_as_account
remove_package
say "OK: installs, starts to its login window as root and to the calling page as an ordinary account, removes cleanly"
