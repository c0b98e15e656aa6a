#!/bin/sh
# The snapshot tool on notes rendered by fluidsynth from the FluidR3 General MIDI
# soundfont: each reads the note played. usage: snapshot_instruments.sh TOOL DIR
tool=$1; dir=$2; here=$(dirname "$0")
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
mkdir -p "$dir"
status=0
# name, rate, General MIDI program, MIDI notes, the note to read
while read -r name rate program notes expected; do
    wav="$dir/$name.wav"
    /usr/bin/python3 "$here/render_note.py" "$soundfont" "$rate" "$program" "$notes" "$wav" || exit 1
    line=$("$tool" "$wav" -o "$dir/$name.png") || exit 1
    echo "$name: $line"
    echo "$line" | grep -q "\"note\": \"$expected\"" || { echo "$name: expected $expected"; status=1; }
done <<'CASES'
acoustic-bass-A1 48000 32 33 A1
finger-bass-E2 48000 33 40 E2
contrabass-E1 48000 43 28 E1
cello-C2 48000 42 36 C2
cello-G3 44100 42 55 G3
trombone-Bb2 48000 57 46 A#2
tuba-Bb1 96000 58 34 A#1
piano-E1 48000 0 28 E1
piano-A2 96000 0 45 A2
piano-G-major 48000 0 55,59,62 G3
piano-C2-under-C-major 44100 0 36,60,64,67 C2
CASES
exit $status
