#!/usr/bin/python3
"""Checks a capture of the standalone window (binary PPM, as imagemagick's import writes
it) for the framework's feedback notice bar: a band of light goldenrod yellow across the
top of the window, under the title bar.

    check_notice.py WINDOW.ppm
"""
import sys

NOTICE_COLOUR = (0xFA, 0xFA, 0xD2)  # the framework's notification area


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError("not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    width, height, pixels = read_ppm(argv[1])
    wanted = bytes(NOTICE_COLOUR)
    # The notice sits in the top fifth of the window; count its rows.
    rows = 0
    for y in range(height // 5):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        count = sum(1 for x in range(0, len(row), 3) if row[x:x + 3] == wanted)
        if count > width // 2:
            rows += 1
    ok = rows >= 10
    print(f"{'PASS' if ok else 'FAIL'}  feedback notice bar: {rows} rows of {width} px wide window")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
