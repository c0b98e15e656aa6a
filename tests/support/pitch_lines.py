"""PITCH on rendered music: lines of notes, weak fundamentals, chords and drums, rendered
by fluidsynth from a General MIDI soundfont and fed through the snapshot tool, which
writes the pitch shown at every view tick.

usage: pitch_lines.py TOOL SOUNDFONT DIR

Lines: each note must be named within 250 ms of its onset (350 ms below C2), and no
tick may show a note other than the one sounding or the one before it. Held notes and
mixes: from a given time on, every tick shows one of the notes allowed. Drums alone
show no pitch. Prints, per register, the median and worst delay before a new note is
named.
"""
import math
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import wave

from render_note import varlen

NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def name(midi):
    return NAMES[midi % 12] + str(midi // 12 - 1)


def note_of(hz):
    return round(12 * math.log2(hz / 440.0) + 69) if hz >= 20 else None


def cents(hz, midi):
    return 1200 * math.log2(hz / (440.0 * 2 ** ((midi - 69) / 12)))


def midi_file(events):
    """events: (seconds, status, data1, data2); 960 ticks a second (480 per quarter at 120 bpm)."""
    track, now = b"", 0
    for seconds, status, a, b in sorted(events, key=lambda e: (e[0], e[1] & 0xF0 != 0xC0)):
        tick = round(seconds * 960)
        track += varlen(tick - now) + bytes([status, a] + ([] if status & 0xF0 == 0xC0 else [b]))
        now = tick
    track += b"\x00\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track


def notes(channel, program, sequence, start=0.5, velocity=100):
    """sequence: (midi notes, seconds held); played one after another from start."""
    events = [(0.0, 0xC0 | channel, program, 0)]
    t = start
    for chord, held in sequence:
        for n in chord:
            events += [(t, 0x90 | channel, n, velocity), (t + held, 0x80 | channel, n, 0)]
        t += held
    return events


def groove(start, bars):
    """Kick on 1 and 3, snare on 2 and 4, closed hi-hat on the eighths, 120 bpm."""
    events = []
    for beat in range(bars * 4):
        t = start + 0.5 * beat
        events.append((t, 0x99, 36 if beat % 2 == 0 else 38, 110))
        events.append((t + 0.1, 0x89, 36 if beat % 2 == 0 else 38, 0))
        for half in (0.0, 0.25):
            events += [(t + half, 0x99, 42, 80), (t + half + 0.1, 0x89, 42, 0)]
    return events


def render(soundfont, rate, events, seconds, wav):
    with tempfile.TemporaryDirectory() as tmp:
        mid = os.path.join(tmp, "line.mid")
        raw = os.path.join(tmp, "line.wav")
        with open(mid, "wb") as f:
            f.write(midi_file(events + [(seconds, 0xB0, 123, 0)]))
        subprocess.run(["fluidsynth", "-ni", "-q", "-r", str(rate), "-g", "0.5", "-F", raw, soundfont, mid],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with wave.open(raw, "rb") as w:
            channels, width, frames = w.getnchannels(), w.getsampwidth(), w.readframes(w.getnframes())
    assert width == 2
    values = struct.unpack("<%dh" % (len(frames) // 2), frames)
    mono = [sum(values[i:i + channels]) // channels for i in range(0, len(values), channels)]
    mono = mono[:int(seconds * rate)]
    with wave.open(wav, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack("<%dh" % len(mono), *mono))


def trace(tool, wav, directory):
    out = wav[:-4] + ".trace"
    subprocess.run([tool, wav, "-o", wav[:-4] + ".png", "--trace", out], check=True, stdout=subprocess.DEVNULL)
    with open(out) as f:
        return [tuple(float(x) for x in line.split()[:2]) for line in f if line.strip()]


# Lines: (name, rate, program, notes, seconds a note). The bass line and the cello line
# are the ones a melody showed unplayed notes on; the low line tests the 350 ms bar.
LINES = [
    ("finger-bass-line", 48000, 33, [40, 43, 45, 48, 50, 45], 0.6),
    ("cello-line", 44100, 42, [36, 43, 48, 47, 45, 43], 0.8),
    ("low-bass-line", 48000, 33, [28, 33, 31, 35, 38, 33], 0.6),
    ("horn-line", 96000, 60, [53, 57, 60, 58, 55, 53], 0.6),
]

# Held sounds: (name, rate, events, seconds, from when, notes allowed, the note wanted
# at least this share of the ticks from then on, None for "--" throughout).
HELD = [
    ("steel-guitar-E2", 48000, notes(0, 25, [([40], 3.0)]), 2.5, 0.9, [40], 1.0),
    ("finger-bass-E2-late", 48000, notes(0, 33, [([40], 3.0)]), 2.5, 1.2, [40], 1.0),
    ("piano-C4-chord", 48000, notes(0, 0, [([60, 64, 67, 71, 74], 3.0)]), 2.7, 1.0, [60, 64, 67, 71, 74], 1.0),
    ("piano-C3-under-chord", 44100, notes(0, 0, [([48, 64, 67, 72], 3.0)]), 2.7, 1.0, [48, 64, 67, 72], 1.0),
    ("power-chord-G2", 48000, notes(0, 29, [([43, 50, 55], 3.0)]), 2.5, 1.0, [43, 50, 55], 1.0),
    ("bass-chord-drums", 48000,
     notes(0, 32, [([33], 1.9)] * 2) + notes(1, 0, [([57, 61, 64], 1.9)] * 2) + groove(0.5, 4), 4.3, 0.9, [33, 57, 61, 64], 0.8),
    ("drums-alone", 48000, groove(0.5, 4), 2.6, 0.0, [], None),
]


def main():
    tool, soundfont, directory = sys.argv[1:4]
    os.makedirs(directory, exist_ok=True)
    failures, delays = [], {"below C2": [], "C2 up": []}

    for label, rate, program, line, held in LINES:
        wav = os.path.join(directory, label + ".wav")
        render(soundfont, rate, notes(0, program, [([n], held) for n in line]), 0.5 + held * len(line) + 0.1, wav)
        ticks = trace(tool, wav, directory)
        row = []
        for i, n in enumerate(line):
            onset, end = 0.5 + i * held, 0.5 + (i + 1) * held
            allowed = {n} | ({line[i - 1]} if i > 0 else set())
            shown = [(t, hz) for t, hz in ticks if onset <= t < end]
            named = next((t for t, hz in shown if note_of(hz) == n), None)
            wrong = [(round(t - onset, 3), name(note_of(hz))) for t, hz in shown if hz > 0 and note_of(hz) not in allowed]
            limit = 0.35 if n < 36 else 0.25
            if named is None or named - onset > limit:
                failures.append("%s %s: named %s" % (label, name(n), "never" if named is None else "%.0f ms after its onset" % (1000 * (named - onset))))
            if named is not None:
                delays["below C2" if n < 36 else "C2 up"].append(1000 * (named - onset))
                later = [hz for t, hz in shown if t >= named]
                if any(note_of(hz) != n for hz in later):
                    failures.append("%s %s: lost after it was named: %s" % (label, name(n), [round(hz, 1) for hz in later]))
            if wrong:
                failures.append("%s %s: showed a note not played: %s" % (label, name(n), wrong[:4]))
            at = [hz for t, hz in shown if t - onset >= min(limit, held - 0.1)]
            row.append("%s %s" % (name(n), "--" if named is None else "%+.0f ms, %+.1f c" % (1000 * (named - onset), cents(at[0], n) if at and at[0] > 0 else float("nan"))))
        print("%s: %s" % (label, "; ".join(row)))

    for label, rate, events, seconds, since, allowed, share in HELD:
        wav = os.path.join(directory, label + ".wav")
        render(soundfont, rate, events, seconds, wav)
        shown = [hz for t, hz in trace(tool, wav, directory) if t >= since]
        names = [name(note_of(hz)) if hz > 0 else "--" for hz in shown]
        counts = {n: names.count(n) for n in sorted(set(names))}
        print("%s: %s" % (label, counts))
        if share is None:
            if any(hz > 0 for hz in shown):
                failures.append("%s: showed a pitch: %s" % (label, counts))
            continue
        if any(hz > 0 and note_of(hz) not in allowed for hz in shown):
            failures.append("%s: showed a note not played: %s" % (label, counts))
        if sum(1 for hz in shown if hz > 0 and note_of(hz) == allowed[0]) < share * len(shown):
            failures.append("%s: %s on fewer than %d %% of the ticks: %s" % (label, name(allowed[0]), 100 * share, counts))

    for register, values in delays.items():
        if values:
            print("delay before a new note is named, %s: median %.0f ms, worst %.0f ms (%d notes)"
                  % (register, statistics.median(values), max(values), len(values)))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
