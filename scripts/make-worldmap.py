#!/usr/bin/env python3
"""Writes sx/geometry/WorldMap: the coarse world outline of the projection
previews, zlib-compressed in the layout that sx/geometry/Projctns.h draws.

The land is Natural Earth's 1:110m coastline (public domain), as Debian's
r-cran-rnaturalearthdata package ships it (`coastline110`); only this script
needs it and R (`apt-get install r-cran-rnaturalearthdata`), the build does
not. The coastline's lines are joined into rings, closed along the 180th
meridian where the data cuts them there (Antarctica over the pole), Africa is
cut from Eurasia at Suez and North from South America at Panama so that each
continent has its colour, and the 49 largest rings are kept."""
import math
import struct
import subprocess
import sys
import zlib

LAND_POLYGONS = 49
EAST = 179.9999  # the eastern edge: 180 itself would wrap to -180 in a projection

DUMP = r"""
suppressMessages(library(sp))
data("coastline110", package = "rnaturalearthdata")
for (lines in coastline110@lines) for (line in lines@Lines) {
  m <- line@coords
  cat("L", nrow(m), "\n")
  cat(sprintf("%.6f %.6f\n", m[, 1], m[, 2]), sep = "")
}
"""


def coastline():
    text = subprocess.run(["Rscript", "-e", DUMP], check=True, capture_output=True, text=True).stdout
    lines = []
    for row in text.splitlines():
        if row.startswith("L"):
            lines.append([])
        elif row.strip():
            x, y = map(float, row.split())
            lines[-1].append((x, y))
    return lines


def same(a, b, within=1e-4):
    return abs(a[0] - b[0]) < within and abs(a[1] - b[1]) < within


def on_edge(p):
    return abs(p[0]) > 179.99


def rings_of(lines):
    """Closed lines as they are; open ones joined end to end. A chain whose
    ends come within two degrees closes there (the data cuts the Americas at
    Panama); one that ends on the 180th meridian closes along it."""
    rings = [l[:-1] for l in lines if same(l[0], l[-1])]
    pool = [l for l in lines if not same(l[0], l[-1])]
    while pool:
        chain = pool.pop(0)
        while not same(chain[0], chain[-1], 2.0):
            for i, piece in enumerate(pool):
                if same(chain[-1], piece[0]):
                    chain = chain + piece[1:]
                elif same(chain[-1], piece[-1]):
                    chain = chain + piece[::-1][1:]
                elif same(chain[0], piece[-1]):
                    chain = piece + chain[1:]
                elif same(chain[0], piece[0]):
                    chain = piece[::-1] + chain[1:]
                else:
                    continue
                pool.pop(i)
                break
            else:
                break
        if same(chain[0], chain[-1], 2.0):
            rings.append(chain)
            continue
        # A stub off the meridian (a spit, a bit of the Sea of Azov) goes.
        while chain and not on_edge(chain[0]):
            chain = chain[1:]
        while chain and not on_edge(chain[-1]):
            chain = chain[:-1]
        if len(chain) < 3:
            continue
        if chain[0][0] < 0 < chain[-1][0]:
            # From -180 to 180 along the south: Antarctica, closed over the pole.
            chain = chain + [(180.0, -90.0), (-180.0, -90.0)]
        rings.append(chain)
    return rings


def area(ring):
    return abs(sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(ring, ring[1:] + ring[:1]))) / 2


def nearest(ring, point):
    return min(range(len(ring)), key=lambda i: math.dist(ring[i], point))


def cut_at_suez(rings):
    """Africa from Eurasia: the ring through Port Said and Suez is cut there."""
    port_said, suez = (32.3, 31.3), (32.6, 29.9)
    ring = min(rings, key=lambda r: math.dist(r[nearest(r, port_said)], port_said))
    a, b = sorted((nearest(ring, port_said), nearest(ring, suez)))
    first, second = ring[a : b + 1], ring[b:] + ring[: a + 1]
    africa, eurasia = (first, second) if area(first) < area(second) else (second, first)
    rings.remove(ring)
    rings += [africa, eurasia]
    return africa


def colour(ring, africa):
    """0 grey (Antarctica, Greenland), 1 red (Eurasia), 2 yellow (North
    America), 3 green (South America), 4 blue (Australia and Oceania, the
    islands south-east of Asia), 5 fuchsia (Africa)."""
    x = sum(p[0] for p in ring) / len(ring)
    y = sum(p[1] for p in ring) / len(ring)
    if y < -60 or (-75 < x < -10 and y > 59 and area(ring) > 500):
        return 0
    if ring is africa or (-20 < x < 55 and -36 < y < 30):
        return 5
    if -172 < x < -25:
        return 2 if y > 10 else 3
    if (x > 94 and y < 8) or (abs(x) > 160 and y < 0):
        return 4
    return 1


def edge(p):
    return (min(p[0], EAST), p[1])


def shape(kind, parts):
    points = [p for part in parts for p in part]
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    out = struct.pack("<Bii", kind, len(points), len(parts))
    out += struct.pack("<dddd", min(xs), max(ys), max(xs), min(ys))
    for x, y in points:
        out += struct.pack("<dd", x, y)
    for part in parts:
        out += struct.pack("<i", len(part))
    return out


def segments(lines):
    return [shape(3, [[a, b]]) for a, b in lines]


def graticule(step, keep):
    east = 179.9999
    lines = []
    meridians = [m for m in range(-180, 180, step) if keep(m)]
    if keep(180):
        meridians.append(east)
    for m in meridians:
        for y in range(-90, 90, 10):
            lines.append(((m, y), (m, y + 10)))
    for p in range(-90, 91, step):
        if not keep(p):
            continue
        for x in range(-180, 180, 10):
            lines.append(((x, p), (min(x + 10, east), p)))
    return segments(lines)


def main(path):
    rings = rings_of(coastline())
    africa = cut_at_suez(rings)
    land = sorted(rings, key=area, reverse=True)[:LAND_POLYGONS]
    body = struct.pack("<i", len(land))
    for ring in land:
        points = [edge(p) for p in ring]
        body += shape(5, [points + points[:1]]) + struct.pack("<i", colour(ring, africa))
    main_grid = graticule(30, lambda v: True)
    secondary = graticule(10, lambda v: v % 30 != 0)
    assert len(main_grid) == 486 and len(secondary) == 864, (len(main_grid), len(secondary))
    body += struct.pack("<i", len(main_grid)) + b"".join(main_grid)
    body += struct.pack("<i", len(secondary)) + b"".join(secondary)
    with open(path, "wb") as f:
        f.write(zlib.compress(body, 9))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "sx/geometry/WorldMap")
