#!/usr/bin/env bash
# Vesperly in a real DAW engine: Debian's Ardour 7, headless (ardour7-lua) with the
# "None (Dummy)" backend, exports a strict-I/O mono track and a stereo track with
# Vesperly next to the same tracks without it; the exports must match bit for bit.
# The bundle given says which format Ardour loads: Vesperly.vst3 or Vesperly.lv2.
#
#   tests/ardour/export_test.sh PATH/TO/Vesperly.vst3|PATH/TO/Vesperly.lv2
#
# Everything Ardour writes stays in a scratch folder (HOME included). Exit 0 on a pass.
set -euo pipefail

bundle=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ardour_lib=/usr/lib/ardour7
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vesperly-ardour.XXXXXX")
# KEEP_SCRATCH=1 keeps the session and the exports for a look.
trap '[[ -n ${KEEP_SCRATCH:-} ]] && echo "kept $scratch" || rm -rf "$scratch"' EXIT

export HOME=$scratch/home
mkdir -p "$HOME/.vst3" "$HOME/.config/ardour7/export"
# Nothing here may talk to an X server that happens to be running.
display=90
while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
export DISPLAY=:$display
unset VST3_PATH

format=VST3
if [[ $bundle == *.lv2 ]]; then
    # Ardour reads LV2 bundles from the LV2 path as it starts: no scan, no cache.
    format=LV2
    mkdir -p "$HOME/.lv2"
    cp -r "$bundle" "$HOME/.lv2/"
    export LV2_PATH=$HOME/.lv2:/usr/lib/lv2
else
    cp -r "$bundle" "$HOME/.vst3/"
    # Ardour trusts its plug-in cache only when it is not older than the module, compared
    # to the second, and the headless runner sees only cached plug-ins: give the module a
    # whole-second time in the past, then scan it.
    module=$(find "$HOME/.vst3/Vesperly.vst3/Contents" -name 'Vesperly.so' | head -n 1)
    touch -d "@$(( $(date +%s) - 10 ))" "$module"
    LD_LIBRARY_PATH=$ardour_lib "$ardour_lib/ardour-vst3-scanner" -f "$HOME/.vst3/Vesperly.vst3" > "$scratch/scan.log" 2>&1 \
        || { cat "$scratch/scan.log"; exit 1; }
fi

# 32-bit float WAV without dither, so the exports hold the engine's samples unchanged.
preset=5e5ba1a0-7e59-4c2b-9a10-00000000a10f
cat > "$HOME/.config/ardour7/export/vesperly-float.preset" <<PRESET
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$preset" name="Vesperly float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
PRESET

# Ardour 7.3's headless runner now and then corrupts its own heap and crashes while it
# finishes an export or closes the session, and now and then exports silence on every
# track, the reference one too. Without Vesperly in the session it crashed in 10 of 56
# runs with eight sessions at a time (always in its export code), so under a loaded
# test run three runs in a row can all die: a run that ends without a verdict is run
# again, at most 6 times. A verdict is never run again.
failed=0
for pair in mono stereo; do
    for attempt in 1 2 3 4 5 6; do
        rm -rf "$scratch/session-$pair" "$scratch/export/$pair"
        status=0
        # A run takes a few seconds; one that hangs is stopped well within ctest's limit.
        timeout -k 5 60 ardour7-lua "$here/mono_and_stereo_export.lua" "$scratch" "$preset" "$pair" "$format" \
            > "$scratch/ardour-$pair.log" 2>&1 || status=$?
        grep -v 'queue call-slot\|encoder is not available' "$scratch/ardour-$pair.log"
        grep -q "^ardour $pair: \(PASS\|FAIL\)$" "$scratch/ardour-$pair.log" && break
        [[ $status -eq 124 || $status -eq 137 ]] && echo "ardour7-lua did not finish the $pair track within 60 s"
        echo "ardour7-lua gave no verdict on the $pair track (status $status, attempt $attempt)"
    done
    grep -q "^ardour $pair: PASS$" "$scratch/ardour-$pair.log" || failed=1
done
exit $failed
