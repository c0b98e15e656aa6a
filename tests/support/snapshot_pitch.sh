#!/bin/sh
# The snapshot tool on synthesised input: a tone reads its pitch and note, noise and
# drums read null for both. usage: snapshot_pitch.sh TOOL DIR
tool=$1; dir=$2; here=$(dirname "$0")
check() {
    /usr/bin/python3 "$here/test_wav.py" "$1" "$dir/$1.wav" || exit 1
    line=$("$tool" "$dir/$1.wav" -o "$dir/$1.png") || exit 1
    echo "$1: $line"
    echo "$line" | grep -q "$2" || { echo "$1: expected $2"; exit 1; }
}
check sine997 '"pitchHz": 99[0-9.]*, "note": "B5"'
for kind in white pink drums; do
    check "$kind" '"pitchHz": null, "note": null'
done
