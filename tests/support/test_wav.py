"""Writes a one-second 48 kHz mono 16-bit WAV for the snapshot tool's tests.

usage: test_wav.py KIND OUT.wav, KIND one of sine997, white, pink, drums
"""
import math
import random
import struct
import sys
import wave

RATE = 48000


def samples(kind):
    rng = random.Random(11)
    p0 = p1 = p2 = low = 0.0
    for n in range(RATE):
        if kind == "sine997":
            yield 0.5 * math.sin(2 * math.pi * 997 * n / RATE)
        elif kind == "white":
            yield 0.1 * rng.gauss(0.0, 1.0)
        elif kind == "pink":
            w = rng.gauss(0.0, 1.0)
            p0 = 0.99765 * p0 + w * 0.0990460
            p1 = 0.96300 * p1 + w * 0.2965164
            p2 = 0.57000 * p2 + w * 1.0526913
            yield 0.03 * (p0 + p1 + p2 + w * 0.1848)
        elif kind == "drums":
            # Short decaying noise bursts: a low one on the beat, a bright one off it.
            beat = n % 24000
            off = beat >= 12000
            since = (beat - 12000 if off else beat) / RATE
            w = rng.gauss(0.0, 1.0)
            low = 0.97 * low + 0.03 * w
            yield math.exp(-since / 0.03) * (0.3 * w if off else 4.0 * low)
        else:
            raise SystemExit("unknown kind " + kind)


def main():
    kind, path = sys.argv[1], sys.argv[2]
    data = b"".join(struct.pack("<h", max(-32767, min(32767, int(round(v * 32767))))) for v in samples(kind))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(data)


if __name__ == "__main__":
    main()
