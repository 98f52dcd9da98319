#!/usr/bin/python3
"""Draws the lines of a simulator's VCD trace (TIXOR_SIM_VCD) as an SVG timing diagram.

Usage: vcdtiming.py TRACE.vcd OUTPUT.svg [FROM_US TO_US]

The window is FROM_US to TO_US microseconds of the trace (default: all of it). Each line is a
row, named at its left; under the converter lines the diagram marks every rising clock edge
while the converters are selected, where the library samples a bit, with the bit that
channel 0 (S6) and channel 1 (S7, inverted) present there, and at the end of each frame the
two counts they make.
"""
import sys

ROWS = ["D6_select_n", "D7_clock", "S6_ch0_data", "S7_ch1_data_n", "D4_power", "D5_power",
        "D0_relay_A", "D1_relay_B", "D2_relay_C", "D3_relay_D"]
LABEL, ROW, HIGH, RIGHT, TOP = 130, 34, 20, 20, 44


def readtrace(path):
    """The changes of each scalar line: {name: [(time, level), ...]}, and the last time."""
    names, changes, time, last = {}, {}, 0, 0
    tokens = iter(open(path).read().split())
    for token in tokens:
        if token in ("$version", "$comment", "$date", "$timescale"):
            while next(tokens) != "$end":
                pass
        elif token == "$var":
            _, size, ident, name = next(tokens), next(tokens), next(tokens), next(tokens)
            if size == "1":
                names[ident] = name
                changes[name] = []
        elif token.startswith("#"):
            time = last = int(token[1:])
        elif token[0] in "01" and token[1:] in names:
            changes[names[token[1:]]].append((time, int(token[0])))
        elif token[0] == "b":
            next(tokens)
    return changes, last


def level(changes, time):
    value = 0
    for when, what in changes:
        if when > time:
            break
        value = what
    return value


def main(argv):
    if len(argv) not in (3, 5):
        sys.exit("usage: vcdtiming.py TRACE.vcd OUTPUT.svg [FROM_US TO_US]")
    changes, last = readtrace(argv[1])
    start, end = (int(argv[3]), int(argv[4])) if len(argv) == 5 else (0, last)
    rows = [name for name in ROWS if name in changes]
    scale = max(4.0, min(24.0, 900.0 / max(1, end - start)))
    width = LABEL + (end - start) * scale + RIGHT
    x = lambda t: LABEL + (min(max(t, start), end) - start) * scale
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" '
           'font-size="12">' % (width, TOP + len(rows) * ROW + 40),
           '<rect width="100%" height="100%" fill="white"/>']
    for row, name in enumerate(rows):
        base = TOP + row * ROW + HIGH + 4
        out.append('<text x="8" y="%d">%s</text>' % (base - 4, name))
        out.append('<rect x="%d" y="%d" width="%.1f" height="%d" fill="#f2f4f7"/>'
                   % (LABEL, base - HIGH, x(end) - LABEL, HIGH))
    # Sampling points: rising clock edges while the converters are selected.
    clock, select = changes.get("D7_clock", []), changes.get("D6_select_n", [])
    samples = [t for i, (t, v) in enumerate(clock)
               if v == 1 and i > 0 and clock[i - 1][1] == 0 and level(select, t - 1) == 0 and level(select, t) == 0
               and start <= t <= end]
    for t in samples:
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#9ab" stroke-dasharray="2,3"/>'
                   % (x(t), TOP - 8, x(t), TOP + len(rows) * ROW))
    for row, name in enumerate(rows):
        base = TOP + row * ROW + HIGH + 4
        points, value = [], level(changes[name], start)
        points.append((x(start), base - value * HIGH))
        for when, what in changes[name]:
            if start < when <= end and what != value:
                points += [(x(when), base - value * HIGH), (x(when), base - what * HIGH)]
                value = what
        points.append((x(end), base - value * HIGH))
        out.append('<polyline fill="none" stroke="#1a5fb4" stroke-width="1.6" points="%s"/>'
                   % " ".join("%.1f,%.1f" % p for p in points))
        if name in ("S6_ch0_data", "S7_ch1_data_n"):
            for t in samples:
                out.append('<text x="%.1f" y="%d" font-size="10" fill="#a51d2d">%d</text>'
                           % (x(t) + 2, base - HIGH - 2, level(changes[name], t)))
    # Each frame's counts: the ten bits sampled while the converters stay selected.
    frames, bits, selected = [], [], None
    for t in samples:
        since = max((when for when, what in select if when <= t and what == 0), default=None)
        if since != selected:
            bits, selected = [], since
        bits.append((level(changes.get("S6_ch0_data", []), t), level(changes.get("S7_ch1_data_n", []), t)))
        if len(bits) == 10:
            count0 = int("".join(str(b[0]) for b in bits), 2)
            count1 = 1023 - int("".join(str(b[1]) for b in bits), 2)
            frames.append((t, count0, count1))
    out.append('<text x="%d" y="%d" font-size="13">%s</text>' % (LABEL, 20, "the port's lines, %d to %d µs; dashed: "
               "the rising clock edges where the library samples" % (start, end)))
    for t, count0, count1 in frames:
        out.append('<text x="%.1f" y="%d" font-size="12" text-anchor="end">channel 0: %d, channel 1: %d</text>'
                   % (x(t), TOP + len(rows) * ROW + 24, count0, count1))
    for t in range(start - start % 10 + 10, end + 1, 10):
        out.append('<text x="%.1f" y="%d" font-size="10" fill="#555" text-anchor="middle">%d</text>'
                   % (x(t), TOP - 10, t))
    out.append("</svg>\n")
    with open(argv[2], "w") as file:
        file.write("\n".join(out))


if __name__ == "__main__":
    main(sys.argv)
