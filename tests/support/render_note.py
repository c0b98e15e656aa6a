"""Renders notes with fluidsynth and a General MIDI soundfont into a mono 16-bit WAV,
trimmed to one second ending where the notes are still held.

usage: render_note.py SOUNDFONT RATE PROGRAM NOTE[,NOTE...] OUT.wav
PROGRAM is the General MIDI program (0-based), NOTE a MIDI note number (69 is A4).
"""
import os
import struct
import subprocess
import sys
import tempfile
import wave


def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def midi_file(program, notes, held_ticks):
    # One track, 480 ticks per quarter at the default 120 bpm: 960 ticks a second.
    events = bytes([0x00, 0xC0, program])
    for note in notes:
        events += bytes([0x00, 0x90, note, 100])
    for i, note in enumerate(notes):
        events += varlen(held_ticks if i == 0 else 0) + bytes([0x80, note, 0])
    events += b"\x00\xff\x2f\x00"
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480)
    return header + b"MTrk" + struct.pack(">I", len(events)) + events


def main():
    soundfont, rate, program, notes, out = sys.argv[1:6]
    rate = int(rate)
    notes = [int(n) for n in notes.split(",")]
    with tempfile.TemporaryDirectory() as tmp:
        mid = os.path.join(tmp, "note.mid")
        raw = os.path.join(tmp, "note.wav")
        with open(mid, "wb") as f:
            f.write(midi_file(int(program), notes, 2 * 960))
        subprocess.run(["fluidsynth", "-ni", "-q", "-r", str(rate), "-g", "0.5", "-F", raw, soundfont, mid],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with wave.open(raw, "rb") as w:
            channels, width = w.getnchannels(), w.getsampwidth()
            frames = w.readframes(w.getnframes())
    assert width == 2, "fluidsynth wrote %d-byte samples" % width
    values = struct.unpack("<%dh" % (len(frames) // 2), frames)
    mono = [sum(values[i:i + channels]) // channels for i in range(0, len(values), channels)]
    # The second before the release, the attack left out.
    end = int(1.9 * rate)
    mono = mono[end - rate:end]
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack("<%dh" % len(mono), *mono))


if __name__ == "__main__":
    main()
