#!/usr/bin/env bash
# Builds the Debian package vesperly_<version>_<arch>.deb with dpkg-buildpackage from a
# copy of the sources (the repository is never written to), then checks it as Debian
# checks packages and as a user would use it: lintian, desktop-file-validate and
# appstreamcli on what it holds; then installed with apt-get, Ardour's VST3 discovery
# and lv2ls find the plug-ins in the system folders, vesperly-snapshot renders its demo
# and the app shows its window under Xvfb; and apt-get purge leaves none of its files.
# The package is purged again however the checks end, and anything apt-get brought in
# with it, so the machine is left as it was found.
#
#   scripts/package/debian.sh [--prebuilt BUILD_DIR] [OUT_DIR]
#
# --prebuilt packages an already-built Release tree of these sources (it is brought up
# to date first, a no-op after scripts/build.sh) instead of compiling the deliverables
# again. OUT_DIR (default build-package) gets the copy of the sources, the package and
# dpkg-buildpackage's byproducts, and the checks' logs and screenshot.
# Needs root (or sudo) for apt-get. Exit 0 when every check passed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)

prebuilt=
if [[ ${1:-} == --prebuilt ]]; then
    prebuilt=$(cd "${2:?--prebuilt needs a build folder}" && pwd)
    shift 2
fi
out=${1:-$repo/build-package}
mkdir -p "$out"
out=$(cd "$out" && pwd)

sudo=
[[ $(id -u) -eq 0 ]] || sudo=sudo
apt_get() { DEBIAN_FRONTEND=noninteractive $sudo apt-get -q -y -o DPkg::Lock::Timeout=300 "$@"; }

passed=0
failed=0
check() { # check NAME COMMAND...: runs one check, says how it went, counts it
    local name=$1
    shift
    if "$@"; then
        echo "PASS: $name"
        passed=$((passed + 1))
    else
        echo "FAIL: $name"
        failed=$((failed + 1))
    fi
}

version=$(dpkg-parsechangelog -l "$repo/debian/changelog" -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
upstream=${version%-*}
deb=$out/vesperly_${version}_${arch}.deb
changes=$out/vesperly_${version}_${arch}.changes

# --- Build ---------------------------------------------------------------------------
echo "== Debian package vesperly $version ($arch) in $out =="
src=$out/vesperly-$upstream
rm -rf "$src" "$out"/vesperly_* "$out"/vesperly-dbgsym_*
mkdir -p "$src"
# What git tracks or would track (not build folders or other ignored files), as it is
# in the work tree.
(cd "$repo" && git ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done \
    | tar --null -T - -cf -) | tar -xf - -C "$src"

if [[ -n $prebuilt ]]; then
    home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$prebuilt/CMakeCache.txt" 2>/dev/null || true)
    if [[ $home != "$repo" ]]; then
        echo "FAIL: $prebuilt is not a build of $repo (it builds ${home:-nothing})"
        exit 1
    fi
    echo "-- packaging the build in $prebuilt"
    cmake --build "$prebuilt" -j "${VESPERLY_JOBS:-$(nproc)}" \
        --target Vesperly_VST3 Vesperly_LV2 Vesperly_Standalone vesperly_snapshot > "$out/prebuilt.log" \
        || { cat "$out/prebuilt.log"; echo "FAIL: the build in $prebuilt"; exit 1; }
fi

build_started=$SECONDS
if ! (cd "$src" && VESPERLY_PREBUILT_DIR=$prebuilt DEB_BUILD_OPTIONS="parallel=${VESPERLY_JOBS:-$(nproc)}" \
        dpkg-buildpackage -b -us -uc) > "$out/dpkg-buildpackage.log" 2>&1; then
    tail -n 60 "$out/dpkg-buildpackage.log"
    echo "FAIL: dpkg-buildpackage (log: $out/dpkg-buildpackage.log)"
    exit 1
fi
echo "-- built $(basename "$deb") in $((SECONDS - build_started)) s"
[[ -f $deb ]] || { echo "FAIL: no $deb"; exit 1; }

echo "-- contents"
dpkg-deb -c "$deb" | awk '{ print $1, $6 }' | tee "$out/contents.txt"
dpkg-deb -f "$deb" Package Version Architecture Depends Installed-Size

# --- Checks on the package's files -----------------------------------------------------
lintian_clean() {
    # Every tag at or above 'info' is printed; errors and warnings fail.
    lintian --display-info --fail-on error,warning "$changes" 2>&1 | tee "$out/lintian.log"
    local rc=${PIPESTATUS[0]}
    [[ -s $out/lintian.log ]] || echo "(lintian: no tags)"
    return "$rc"
}
check "lintian: no errors, no warnings" lintian_clean

contents=$out/contents
rm -rf "$contents"
dpkg-deb -x "$deb" "$contents"
desktop=$contents/usr/share/applications/audio.halvorn.vesperly.desktop
metainfo=$contents/usr/share/metainfo/audio.halvorn.vesperly.metainfo.xml

desktop_clean() {
    local report
    [[ -f $desktop ]] || { echo "no $desktop"; return 1; }
    report=$(desktop-file-validate "$desktop" 2>&1) || { echo "$report"; return 1; }
    [[ -z $report ]] || { echo "$report"; return 1; }
}
check "desktop-file-validate" desktop_clean

appstream_clean() {
    local report rc=0
    [[ -f $metainfo ]] || { echo "no $metainfo"; return 1; }
    report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || rc=$?
    echo "$report"
    # The id's top-level domain, .audio, is one appstreamcli's list does not know: it
    # says so as information (cid-maybe-not-rdns), which is not a fault.
    [[ $rc -eq 0 ]] && ! grep -q '^[EW]:' <<<"$report"
}
check "appstreamcli validate --no-net" appstream_clean

# --- Installed -------------------------------------------------------------------------
if dpkg-query -W -f='${Status}' vesperly 2>/dev/null | grep -q 'ok installed'; then
    echo "FAIL: a vesperly package is already installed here; it is left alone, and the install checks are not run"
    echo "debian package: $passed passed, $((failed + 1)) failed"
    exit 1
fi

installed_packages() { dpkg-query -W -f='${Status} ${Package}\n' | awk '$3 == "installed" { print $4 }' | sort; }
installed_packages > "$out/packages-before.txt"
# Which of the package's paths were there before it, to tell after the purge what it
# left behind from what was there already (/usr/bin, /usr/share/icons/hicolor, ...).
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^$' > "$out/paths.txt"
while IFS= read -r path; do [[ -e $path || -L $path ]] && echo "$path"; done < "$out/paths.txt" > "$out/paths-before.txt"

# What the install added, noted right after it: not what someone else installs here
# meanwhile.
rm -f "$out/packages-added.txt"
note_added() { installed_packages | comm -13 "$out/packages-before.txt" - > "$out/packages-added.txt"; }

installed=
remove_package() {
    [[ -n $installed ]] || return 0
    installed=
    [[ -f $out/packages-added.txt ]] || note_added
    apt_get purge vesperly > "$out/purge.log" 2>&1 || { cat "$out/purge.log"; return 1; }
    # Whatever apt-get brought in for the package goes with it.
    local extra
    extra=$(grep -vx vesperly "$out/packages-added.txt" | tr '\n' ' ' || true)
    if [[ -n $extra ]]; then
        echo "-- purging what came with the package: $extra"
        # shellcheck disable=SC2086
        apt_get purge $extra >> "$out/purge.log" 2>&1 || { cat "$out/purge.log"; return 1; }
    fi
}
trap 'remove_package || echo "FAIL: could not purge vesperly again: remove it by hand (apt-get purge vesperly)"' EXIT
# A stop by a signal (a time limit, ^C) goes through the purge too.
trap 'exit 1' INT TERM HUP

echo "-- apt-get install $deb"
installed=yes
install_status=0
apt_get install --no-install-recommends "$deb" > "$out/install.log" 2>&1 || install_status=$?
note_added
if [[ $install_status -ne 0 ]]; then
    cat "$out/install.log"
    check "apt-get install" false
else
    check "apt-get install" true

    # Every check runs with a home and a cache of its own, and no plug-in path set: what
    # is found is found in the system folders, not in a user's ~/.vst3 or ~/.lv2.
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/vesperly-deb.XXXXXX")
    trap 'rm -rf "$scratch"; remove_package || echo "FAIL: could not purge vesperly again: remove it by hand (apt-get purge vesperly)"' EXIT
    unset VST3_PATH LV2_PATH

    # Ardour (7) finds VST3 bundles on its default path (~/.vst3, /usr/local/lib/vst3,
    # /usr/lib/vst3) and lists those whose scan it has cached (a bundle scanned in any
    # other folder is not listed). Its scanner caches the bundle in /usr/lib/vst3, as
    # Ardour runs it on a new bundle; the headless session runner must then list
    # Vesperly, by Halvorn Audio, from there.
    ardour_finds_vst3() {
        local lib=/usr/lib/ardour7 home=$scratch/ardour
        mkdir -p "$home"
        HOME=$home LD_LIBRARY_PATH=$lib timeout 120 "$lib/ardour-vst3-scanner" -f /usr/lib/vst3/Vesperly.vst3 \
            > "$out/ardour-scan.log" 2>&1 || { cat "$out/ardour-scan.log"; return 1; }
        # The list needs a session (without one the runner crashes); a run that dies
        # before its list is tried again, as Ardour 7.3's runner crashes now and then.
        cat > "$scratch/list.lua" <<'LUA'
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_device_name ("Sine Wave")
assert (create_session (arg[1], "list", 48000), "no session")
for p in ARDOUR.LuaAPI.list_plugins ():iter () do
	if p.type == ARDOUR.PluginType.VST3 then
		print (string.format ("vst3: %s | %s | %s | %s", p.name, p.creator, p.category, p.path))
	end
end
io.stdout:flush ()
LUA
        local attempt
        for attempt in 1 2 3; do
            rm -rf "$scratch/session"
            HOME=$home DISPLAY=no-display timeout -k 5 120 ardour7-lua "$scratch/list.lua" "$scratch/session" \
                > "$out/ardour-list.log" 2>&1 || true
            grep -q '^vst3:' "$out/ardour-list.log" && break
        done
        grep '^vst3:' "$out/ardour-list.log" || { grep -v 'call-slot' "$out/ardour-list.log" | tail -n 20; return 1; }
        grep -q '^vst3: Vesperly | Halvorn Audio | Fx|Analyzer | /usr/lib/vst3/Vesperly.vst3/Contents/x86_64-linux/Vesperly.so$' \
            "$out/ardour-list.log"
    }
    check "Ardour's VST3 discovery lists Vesperly from /usr/lib/vst3" ardour_finds_vst3

    lv2ls_lists_uri() {
        local uri=https://halvorn.audio/plugins/vesperly
        HOME=$scratch lv2ls | grep -qx "$uri" || { echo "lv2ls does not list $uri"; return 1; }
        HOME=$scratch lv2info "$uri" > "$out/lv2info.log" 2>&1
        grep -E 'Bundle:|Binary:' "$out/lv2info.log"
        grep -q 'Bundle: *file:///usr/lib/lv2/Vesperly.lv2/' "$out/lv2info.log"
    }
    check "lv2ls lists the LV2 URI, from /usr/lib/lv2" lv2ls_lists_uri

    snapshot_renders_demo() {
        local png=$out/snapshot-demo.png json
        rm -f "$png"
        json=$(cd "$scratch" && HOME=$scratch DISPLAY=no-display /usr/bin/vesperly-snapshot -o "$png") || return 1
        echo "$json"
        grep -q '^{"peakDb": ' <<<"$json" || return 1
        /usr/bin/python3 -c "import struct, sys; d = open(sys.argv[1], 'rb').read(24); sys.exit(0 if d[:8] == b'\x89PNG\r\n\x1a\n' and struct.unpack('>II', d[16:24]) == (980, 560) else 1)" "$png"
    }
    check "vesperly-snapshot renders its demo" snapshot_renders_demo

    app_shows_window() {
        rm -f "$out/app-window.png"
        HOME=$scratch VESPERLY_SCREENSHOT=$out/app-window.png \
            sh "$repo/tests/support/with_xvfb.sh" 1280x800 sh "$repo/tests/host/standalone_window.sh" /usr/bin/vesperly
    }
    check "the app (/usr/bin/vesperly) shows its window under Xvfb" app_shows_window
fi

# --- Purged ----------------------------------------------------------------------------
purge_leaves_nothing() {
    remove_package || return 1
    dpkg-query -W -f='${Status}' vesperly 2>/dev/null | grep -q 'ok installed' && { echo "still installed"; return 1; }
    local left=0 path
    while IFS= read -r path; do
        if [[ -e $path || -L $path ]] && ! grep -qxF "$path" "$out/paths-before.txt"; then
            echo "left behind: $path"
            left=1
        fi
    done < "$out/paths.txt"
    local still
    still=$(installed_packages | comm -12 - "$out/packages-added.txt" | tr '\n' ' ')
    [[ -z $still ]] || { echo "still installed: $still"; left=1; }
    return $left
}
check "apt-get purge leaves no file of the package" purge_leaves_nothing

echo "debian package: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
