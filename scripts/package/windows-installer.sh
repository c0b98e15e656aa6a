#!/usr/bin/env bash
# Builds the Windows installer (Vesperly-VERSION-win64-setup.exe, NSIS, from
# packaging/windows/installer.nsi) out of the Windows cross-build, and checks it under
# wine in a 64-bit prefix of its own, made anew each run: its version resource, its
# refusal of a machine that cannot run the plug-in, a silent install that puts every file
# where it belongs, the same again over it, the installed module in the host probe, the
# installed app started from its Start-menu shortcut, and a silent uninstall that takes away every file,
# folder and registry key the install made.
#
#   scripts/package/windows-installer.sh [WINDOWS_BUILD_DIR]   (default: build-windows)
#
# Reuses the cross-build in WINDOWS_BUILD_DIR (scripts/windows/build-and-test.sh) and
# brings it up to date; on a folder with no build yet, runs that script first. The
# installer, the prefix (wine-installer) and the logs stay in WINDOWS_BUILD_DIR. Prints a
# PASS/FAIL summary; exits non-zero on any failure.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$repo/build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${VESPERLY_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}

source "$repo/scripts/windows/wine-common.sh"
wine_setup "$build" wine-installer

artefacts=$build/program/packaging/Vesperly_artefacts/Release
bundle=$artefacts/VST3/Vesperly.vst3
app=$artefacts/Standalone/Vesperly.exe
identity=$build/program/packaging/windows/installer-identity.nsh
state=$build/installer-state
check_install=("/usr/bin/python3" "$repo/tests/windows/check_install.py")

c_drive=$WINEPREFIX/drive_c
installed_module="$c_drive/Program Files/Common Files/VST3/Vesperly.vst3/Contents/x86_64-win/Vesperly.vst3"
shortcut='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Vesperly.lnk'
uninstaller='C:\Program Files\Halvorn Audio\Vesperly\Uninstall.exe'

check_tools()
{
    local missing=() tool
    for tool in makensis wine wineserver wineboot winepath Xvfb xwininfo import cmake; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    /usr/bin/python3 -c 'import pefile' 2>/dev/null || missing+=("python3-pefile")
    if (( ${#missing[@]} )); then
        echo "missing: ${missing[*]} (install the packages in scripts/deps/windows.txt)"
        return 1
    fi
}

windows_build()
{
    if [[ -f $build/program/build.ninja && -f $identity && -f $build/probe/WindowsHostProbe.exe ]]; then
        # The Windows stage built it: only bring it up to date (nothing to do in CI).
        cmake --build "$build/program" -j"$jobs" --target Vesperly_VST3 Vesperly_Standalone
    else
        echo "no Windows build in $build yet: building and checking it first"
        "$repo/scripts/windows/build-and-test.sh" "$build"
    fi
}

# make_installer OUTFILE [MAKENSIS OPTION...]
make_installer()
{
    local out=$1
    shift
    rm -f "$out"
    makensis -V2 -WX "$@" \
        -DIDENTITY="$identity" -DBUNDLE="$bundle" -DAPP="$app" \
        -DLICENSE="$repo/LICENSE" -DOUTFILE="$out" \
        "$repo/packaging/windows/installer.nsi" && ls -l "$out"
}

build_installers()
{
    make_installer "$installer" || return 1
    # A machine type wine's 64-bit Windows cannot be (x86), to see the refusal.
    make_installer "$state/refusing-setup.exe" -DPRETEND_MACHINE=332 -DCOMPRESSOR=zlib
}

snapshot()
{
    "${check_install[@]}" snapshot "$WINEPREFIX" "$state/$1.json"
}

new_prefix()
{
    wineserver -k >/dev/null 2>&1
    rm -rf "$WINEPREFIX"
    boot_wine || return 1
    # Wine's first windowed program rewrites a few device keys: not the installer's doing.
    env -u DISPLAY timeout 60 wine rundll32.exe user32.dll,GetDesktopWindow; wineserver -w
    snapshot before
}

# wine_exit CODE COMMAND...: runs a Windows program silently and waits until it and
# everything it started (an uninstaller's copy of itself) are done.
wine_exit()
{
    local want=$1
    shift
    env -u DISPLAY timeout 300 wine "$@"
    local rc=$?
    timeout 300 wineserver -w || { echo "still running after 300 s"; wineserver -k; return 1; }
    echo "exit code $rc"
    (( rc == want )) || { echo "expected exit code $want"; return 1; }
}

refused_install()
{
    wine_exit 3 "$state/refusing-setup.exe" /S || return 1
    snapshot refused
    "${check_install[@]}" unchanged "$state/before.json" "$state/refused.json"
}

silent_install()
{
    wine_exit 0 "$installer" /S || return 1
    snapshot installed
    "${check_install[@]}" installed "$WINEPREFIX" "$state/before.json" "$state/installed.json" "$bundle" "$app"
}

# Installing again, as an update over the same version does, leaves the same files and
# entries: no second copy of anything.
silent_reinstall()
{
    wine_exit 0 "$installer" /S || return 1
    snapshot reinstalled
    "${check_install[@]}" unchanged "$state/installed.json" "$state/reinstalled.json"
}

silent_uninstall()
{
    snapshot used
    # As "Apps and features" runs it: the QuietUninstallString.
    wine_exit 0 "$uninstaller" /S || return 1
    snapshot removed
    # A restart deletes the uninstaller's copy of itself.
    env -u DISPLAY timeout 120 wineboot -r; wineserver -w
    snapshot restarted
    "${check_install[@]}" removed "$state/before.json" "$state/installed.json" "$state/used.json" \
        "$state/removed.json" "$state/restarted.json"
}

finish_all() { finish "Windows installer build and checks" installer; }

step installer-tools check_tools || finish_all
step installer-windows-build windows_build || finish_all
version=$(sed -n 's/^!define VESPERLY_VERSION "\(.*\)"$/\1/p' "$identity")
installer=$build/Vesperly-$version-win64-setup.exe
rm -rf "$state"; mkdir -p "$state"
step installer-build build_installers || finish_all
step installer-pe "${check_install[@]}" pe "$installer"
step installer-prefix new_prefix || finish_all
step installer-refusal refused_install
step installer-install silent_install || finish_all
step installer-reinstall silent_reinstall
step installer-probe run_probe "$installed_module"
# As a person starts it: from the Start menu's shortcut.
step installer-app standalone_window installer-app --launched start "$shortcut"
step installer-uninstall silent_uninstall
echo "installer: $installer"
finish_all
