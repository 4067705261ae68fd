#!/usr/bin/env python3
"""A map of one pipe of many vertices, for opening a long line in the window.

    scripts/gen-long-line.py VERTICES MAP.geojson [--seed S]

The map holds a heat source, one pipe from it of VERTICES vertices laid out
as a serpentine with a little jitter (coordinates to the millimetre), and a
consumer at the pipe's far end. The click point of the calculation (the heat
source) is printed on standard output as "click X,Y". The output is the same
for the same arguments."""

import argparse
import random

SOURCE, CONSUMER, PIPE = 152, 127, 36
ROW_LENGTH, SPACING, ROW_GAP = 1000, 0.5, 20.0
# Where the serpentine begins, in metres of a local grid.
ORIGIN = (12000.0, 48000.0)


def num(value):
    if value == int(value):
        return str(int(value))
    return repr(round(value, 3))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("vertices", type=int)
    parser.add_argument("map")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    if args.vertices < 2:
        parser.error("a line needs at least two vertices")
    rng = random.Random(args.seed)

    def place(i):
        row, col = divmod(i, ROW_LENGTH)
        if row % 2:
            col = ROW_LENGTH - 1 - col
        return (ORIGIN[0] + col * SPACING + rng.uniform(-0.1, 0.1),
                ORIGIN[1] + row * ROW_GAP + rng.uniform(-0.1, 0.1))

    first = None
    last = None
    with open(args.map, "w", encoding="utf-8") as out:
        out.write('{\n  "type": "FeatureCollection",\n  "name": "Одна длинная линия",\n  "layers": [\n'
                  '    {"id": 1, "name": "Теплосеть", "theme": "Тепловые сети", "kind": 5, "visible": true}\n'
                  '  ],\n  "values": {"UseTorrevane": true},\n  "features": [\n')
        out.write('    {"type": "Feature", "id": 3, "properties": {"layer": 1, "kind": 36, "L": '
                  + num(args.vertices * SPACING) + ', "K": 0.5, "R": 2.0, "H1": 100, "H2": 100, "Name": "Линия", '
                  '"D": 300, "D2": 300}, "geometry": {"type": "LineString", "coordinates": [')
        chunk = []
        for i in range(args.vertices):
            x, y = place(i)
            if i == 0:
                first = (x, y)
            last = (x, y)
            chunk.append(f"[{num(x)}, {num(y)}]")
            if len(chunk) == 4096:
                out.write(", ".join(chunk) + ("" if i == args.vertices - 1 else ", "))
                chunk = []
        out.write(", ".join(chunk) + "]}},\n")
        out.write('    {"type": "Feature", "id": 1, "properties": {"layer": 1, "kind": 152, "Name": "Котельная", '
                  '"P1": 80, "P2": 30, "H": 100}, "geometry": {"type": "Point", "coordinates": ['
                  + num(first[0]) + ", " + num(first[1]) + "]}},\n")
        out.write('    {"type": "Feature", "id": 2, "properties": {"layer": 1, "kind": 127, "Name": "Потребитель", '
                  '"Q": 1.0, "Qhw": 0.1, "DH": 10, "H": 100}, "geometry": {"type": "Point", "coordinates": ['
                  + num(last[0]) + ", " + num(last[1]) + "]}}\n  ]\n}\n")
    print(f"click {num(first[0])},{num(first[1])}")


if __name__ == "__main__":
    main()
