#!/usr/bin/env python3
"""Synthetic heating networks for the calculation benchmark.

    bench/gen_network.py SHAPE NODES MAP.geojson [--inp NET.inp] [--seed S]

SHAPE is one of
  chain     a deep chain: every node hangs below the previous one (a consumer
            every fifth node), laid out as a serpentine of rows;
  fan       a wide fan-out: the source feeds about sqrt(NODES) feeders
            (or --feeders), each feeding its share of the consumers directly;
  balanced  a complete ternary tree, consumers at the leaves.

NODES counts the nodes of the tree the calculation walks from the heat source.
Around it the map has what a real map has: plain nodes and joints without a
feature of their own, consumers of both kinds, pumps, open valves, side stubs
shut by a closed valve with a consumer beyond it (which the calculation must
not reach), pipes drawn in either direction and with bends, captions of most
features (some missing, to be created, most with stale texts), a visible
second network on a pipe layer of its own with its own source, an invisible
pipe layer repeating some pipes, and a topographic layer with buildings and
kind-36 lines lying on the network's own nodes and pipes.

The map is a GeoJSON feature collection in the host's map format; the click
point (the heat source) is printed on standard output as "click X,Y", with
the counts of what was written. With --inp the same network, the part the
calculation reaches, is also written as an EPANET input file: supply line
only, water at the calculation's density and viscosity, Darcy-Weisbach losses
with the pipes' roughness and local resistances, pumps as one-point curves at
their design flow, the source as a reservoir.

The output is the same for the same arguments (a fixed random seed)."""

import argparse
import math
import random
import sys

PIPE_LAYER_THEME = "Тепловые сети"
DENSITY = 975.0
# EPANET's viscosity is relative to water at 20 °C (1.0e-6 m2/s).
RELATIVE_VISCOSITY = 0.000547 / DENSITY / 1.0e-6
DIAMETERS = [32, 40, 50, 65, 80, 100, 125, 150, 200, 250, 300, 350, 400, 500, 600, 700, 800, 900, 1000, 1200, 1400]

# Object kinds of the host.
SOURCE, PLAIN_NODE, CONSUMER, CONSUMER_2, PIPE, PUMP = 152, 153, 127, 151, 36, 98
OPEN_VALVE, CLOSED_VALVE = 57, 60
NODE_LABEL, SUPPLY_LABEL, RETURN_LABEL = 20, 21, 22
BUILDING, ROAD = 1, 2

# Layers.
GROUP, NETWORK, TOPO, DRAFT, DISTRICT_2 = 1, 2, 3, 4, 5

# Pipes are drawn schematically where a layout spreads wide (the upper levels
# of a large balanced tree); their length attribute stays that of a real pipe.
MAX_PIPE_LENGTH = 2500.0

# A stub shut by a closed valve hangs off every STUB_EVERY-th node.
STUB_EVERY = 101
STUB_OFFSET = (4.3, 7.1)


def build_tree(shape, n, feeders=None):
    """Parents (parent[0] = -1) and places of the tree's nodes, in an order
    where every parent comes before its children."""
    parent = [-1] * n
    xs = [0.0] * n
    ys = [0.0] * n
    if shape == "chain":
        row_length, spacing, row_gap = 200, 25.0, 50.0
        for i in range(n):
            parent[i] = i - 1
            row, col = divmod(i, row_length)
            if row % 2:
                col = row_length - 1 - col
            xs[i] = col * spacing
            ys[i] = row * row_gap
    elif shape == "fan":
        feeders = max(1, min(n - 1, feeders or math.isqrt(n - 1)))
        for j in range(1, feeders + 1):
            parent[j] = 0
            xs[j] = (j - 1) * 30.0
            ys[j] = 60.0
        below = [0] * (feeders + 1)
        for i in range(feeders + 1, n):
            j = 1 + (i - feeders - 1) % feeders
            parent[i] = j
            xs[i] = xs[j] + 10.0
            ys[i] = 100.0 + below[j] * 8.0
            below[j] += 1
    elif shape == "balanced":
        branching = 3
        children = [[] for _ in range(n)]
        for i in range(1, n):
            parent[i] = (i - 1) // branching
            children[parent[i]].append(i)
        depth = [0] * n
        for i in range(1, n):
            depth[i] = depth[parent[i]] + 1
        # Leaves side by side in depth-first order, a parent over the middle
        # of its children.
        next_leaf = 0
        order = []
        stack = [0]
        while stack:
            v = stack.pop()
            order.append(v)
            stack.extend(reversed(children[v]))
        for v in order:
            if not children[v]:
                xs[v] = next_leaf * 20.0
                next_leaf += 1
        for v in reversed(order):
            if children[v]:
                xs[v] = (xs[children[v][0]] + xs[children[v][-1]]) / 2
        for i in range(n):
            ys[i] = -depth[i] * 60.0
    else:
        raise SystemExit(f"gen_network.py: unknown shape {shape!r} (chain, fan or balanced)")
    return parent, xs, ys


def elevation(x, y):
    return round(100.0 + 10.0 * math.sin(x / 500.0) + 5.0 * math.cos(y / 700.0), 2)


def diameter_for(flow_th):
    """The smallest standard diameter (mm) carrying the flow at up to 0.8 m/s."""
    volume = flow_th / 3.6 / DENSITY
    for d in DIAMETERS:
        if volume <= 0.8 * math.pi * (d / 1000.0) ** 2 / 4:
            return d
    return DIAMETERS[-1]


def num(value):
    """A number as JSON text, integers without a fraction."""
    if value == int(value):
        return str(int(value))
    return repr(round(value, 3))


def json_text(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\r", "\\r") + '"'


class MapWriter:
    def __init__(self, out):
        self.out = out
        self.next_id = 1
        self.first = True
        self.features = 0

    def feature(self, layer, kind, geometry, props=""):
        fid = self.next_id
        self.next_id += 1
        self.out.write(("\n" if self.first else ",\n")
                       + f'    {{"type": "Feature", "id": {fid}, "properties": {{"layer": {layer}, "kind": {kind}'
                       + props + '}, "geometry": ' + geometry + "}")
        self.first = False
        self.features += 1
        return fid

    def point(self, layer, kind, x, y, props=""):
        return self.feature(layer, kind, f'{{"type": "Point", "coordinates": [{num(x)}, {num(y)}]}}', props)

    def line(self, layer, kind, points, props=""):
        coordinates = ", ".join(f"[{num(x)}, {num(y)}]" for x, y in points)
        return self.feature(layer, kind, f'{{"type": "LineString", "coordinates": [{coordinates}]}}', props)

    def label(self, layer, kind, owner, index, x, y, text):
        return self.point(layer, kind, x, y, f', "owner": {owner}, "index": {index}, "text": {json_text(text)}')


STALE_NODE_TEXT = "dH=12,5 м\rZ=100 м"
STALE_PIPE_TEXTS = ("Gп=1,5 т/ч\rdHп=0,01 м\r", "Gо=1,5 т/ч\rdHo=0,01 м\rdH=0,02 м")


def write_network(shape, n, map_file, inp_file, seed, feeders=None):
    rng = random.Random(seed)
    parent, xs, ys = build_tree(shape, n, feeders)
    child_count = [0] * n
    for i in range(1, n):
        child_count[parent[i]] += 1

    # What each node is.
    kinds = [None] * n  # None: a joint of pipes without a feature
    kinds[0] = SOURCE
    demand = [0.0] * n  # heating, t/h
    hot_water = [0.0] * n
    for i in range(1, n):
        consumer = child_count[i] == 0 or (shape == "chain" and i % 5 == 0)
        if consumer:
            kinds[i] = CONSUMER if i % 2 else CONSUMER_2
            demand[i] = round(rng.uniform(0.1, 1.2), 3)
            hot_water[i] = round(rng.uniform(0.0, 0.3), 3) if i % 3 else 0.0
        elif rng.random() < 0.6:
            kinds[i] = PLAIN_NODE
    stubs = [i for i in range(1, n) if i % STUB_EVERY == 0]

    # Flows of each subtree (supply: heating and hot water), for diameters and pump design points.
    subtree = [demand[i] + hot_water[i] for i in range(n)]
    for i in range(n - 1, 0, -1):
        subtree[parent[i]] += subtree[i]

    z = [elevation(xs[i], ys[i]) for i in range(n)]
    pumps = set()
    internal_edges = [i for i in range(1, n) if child_count[i] > 0]
    for k, i in enumerate(internal_edges):
        if k % 997 == 500 or (len(internal_edges) < 997 and k == len(internal_edges) // 2):
            pumps.add(i)

    pipe_rows = []  # for EPANET: (id, from, to, length, diameter, roughness, local)
    pump_rows = []  # (id, from, to, design flow m3/h, head)

    counts = {"nodes": n + len(stubs), "pipes": 0, "pumps": 0, "consumers": 0, "captions": 0}
    with open(map_file, "w", encoding="utf-8") as out:
        out.write('{\n  "type": "FeatureCollection",\n  "name": ' + json_text(f"Синтетическая сеть: {shape}, {n} узлов")
                  + ',\n  "layers": [\n'
                  '    {"id": 1, "name": "Сети", "kind": "group", "visible": true},\n'
                  f'    {{"id": {NETWORK}, "name": "Теплосеть", "theme": "{PIPE_LAYER_THEME}", "kind": 5, "visible": true, "group": {GROUP}}},\n'
                  f'    {{"id": {DRAFT}, "name": "Теплосеть (проект)", "theme": "{PIPE_LAYER_THEME}", "kind": 5, "visible": false, "group": {GROUP}}},\n'
                  f'    {{"id": {DISTRICT_2}, "name": "Теплосеть района 2", "theme": "{PIPE_LAYER_THEME}", "kind": 5, "visible": true}},\n'
                  f'    {{"id": {TOPO}, "name": "Основа", "theme": "Топографическая основа", "kind": 5, "visible": true}}\n'
                  '  ],\n  "values": {"UseTorrevane": true},\n  "features": [')
        w = MapWriter(out)

        def caption(owner, index, kind, x, y, stale):
            # Most features keep captions of an earlier run; every fourth has none yet.
            if owner % 4 != 3:
                w.label(NETWORK, kind, owner, index, x, y, stale)
                counts["captions"] += 1

        # Nodes.
        for i in range(n):
            kind = kinds[i]
            x, y = xs[i], ys[i]
            owner = None
            if kind == SOURCE:
                owner = w.point(NETWORK, SOURCE, x, y, f', "Name": "Котельная", "P1": 80, "P2": 30, "H": {num(z[i])}')
            elif kind in (CONSUMER, CONSUMER_2):
                counts["consumers"] += 1
                owner = w.point(NETWORK, kind, x, y,
                                f', "Name": "Потребитель {i}", "Q": {num(demand[i])}, "Qhw": {num(hot_water[i])}, '
                                f'"DH": {10 + i % 6}, "H": {num(z[i])}')
            elif kind == PLAIN_NODE:
                props = f', "Name": "Узел {i}"' if i % 2 else ""
                owner = w.point(NETWORK, PLAIN_NODE, x, y, props + f', "Z": {num(z[i])}')
            if i % 37 == 0 and i > 0:
                valve = w.point(NETWORK, OPEN_VALVE, x, y, ', "_State": 0')
                owner = owner or valve
            if owner is not None:
                caption(owner, 0, NODE_LABEL, x + 2, y + 3, STALE_NODE_TEXT)

        # Pipes and pumps from each parent to its node.
        for i in range(1, n):
            p = parent[i]
            a, b = (xs[p], ys[p]), (xs[i], ys[i])
            length = min(math.hypot(b[0] - a[0], b[1] - a[1]), MAX_PIPE_LENGTH)
            if i in pumps:
                counts["pumps"] += 1
                fid = w.line(NETWORK, PUMP, [a, b], f', "Name": "Насос {i}", "Pnom": 15, "H": 0')
                pump_rows.append((fid, p, i, subtree[i] / DENSITY * 1000.0, 15.0))
                continue
            counts["pipes"] += 1
            points = [a, b]
            if i % 3 == 0:
                # A bend: the graph takes the line's ends only.
                points = [a, ((a[0] + b[0]) / 2 + 1.5, (a[1] + b[1]) / 2 - 1.5), b]
            reverse = i % 7 == 0
            if reverse:
                points.reverse()
            d = diameter_for(subtree[i])
            roughness, local = 0.5, (0.0, 0.5, 1.0, 2.5)[i % 4]
            first, second = (i, p) if reverse else (p, i)
            props = (f', "Name": "Уч. {i}"' if i % 2 else "") + (
                f', "D": {d}, "D2": {0 if i % 2 else d}, "K": {roughness}, "L": {num(round(length, 1))}, "R": {local}, '
                f'"H1": {num(z[first])}, "H2": {num(z[second])}')
            fid = w.line(NETWORK, PIPE, points, props)
            pipe_rows.append((fid, first, second, round(length, 1), d, roughness, local))
            mx, my = (a[0] + b[0]) / 2, (a[1] + b[1]) / 2
            caption(fid, 0, SUPPLY_LABEL, mx, my + 4, STALE_PIPE_TEXTS[0])
            caption(fid, 1, RETURN_LABEL, mx, my - 4, STALE_PIPE_TEXTS[1])

        # Side stubs: a pipe to a closed valve, beyond it a pipe to a consumer
        # the calculation must not reach.
        stub_nodes = []
        for k, i in enumerate(stubs):
            x, y = xs[i], ys[i]
            sx, sy = x + STUB_OFFSET[0], y + STUB_OFFSET[1]
            cx, cy = x + 2 * STUB_OFFSET[0], y + 2 * STUB_OFFSET[1]
            length = round(math.hypot(*STUB_OFFSET), 1)
            stub_node = n + k
            stub_nodes.append((stub_node, z[i]))
            fid = w.line(NETWORK, PIPE, [(x, y), (sx, sy)],
                         f', "D": 50, "K": 0.5, "L": {num(length)}, "R": 1, "H1": {num(z[i])}, "H2": {num(z[i])}')
            pipe_rows.append((fid, i, stub_node, length, 50, 0.5, 1.0))
            counts["pipes"] += 1
            caption(fid, 0, SUPPLY_LABEL, sx, sy + 4, STALE_PIPE_TEXTS[0])
            w.point(NETWORK, CLOSED_VALVE, sx, sy, ', "_State": 1')
            beyond = w.line(NETWORK, PIPE, [(sx, sy), (cx, cy)],
                            f', "D": 50, "K": 0.5, "L": {num(length)}, "R": 1, "H1": {num(z[i])}, "H2": {num(z[i])}')
            w.label(NETWORK, SUPPLY_LABEL, beyond, 0, cx, cy + 4, "за задвижкой")
            w.point(NETWORK, CONSUMER, cx, cy, f', "Name": "Отключён {i}", "Q": 1, "Qhw": 0, "DH": 10, "H": {num(z[i])}')

        # A second district on a pipe layer of its own, far from the first:
        # a second source the calculation must not see.
        ox, oy = -50000.0, -50000.0
        w.point(DISTRICT_2, SOURCE, ox, oy, ', "Name": "Котельная 2", "P1": 70, "P2": 30')
        for k in range(1, 11):
            w.line(DISTRICT_2, PIPE, [(ox + (k - 1) * 40, oy), (ox + k * 40, oy)], ', "D": 100, "L": 40')
            w.point(DISTRICT_2, CONSUMER, ox + k * 40, oy, f', "Q": 2, "DH": 10')

        # The invisible draft layer repeats every twentieth pipe; the
        # topographic layer has a building on every fourth node and a kind-36
        # line along every tenth pipe: none of them belongs to the network.
        for i in range(1, n):
            a, b = (xs[parent[i]], ys[parent[i]]), (xs[i], ys[i])
            if i % 20 == 0:
                w.line(DRAFT, PIPE, [a, b], ', "D": 150, "L": 10')
            if i % 10 == 0:
                w.line(TOPO, PIPE, [a, b], ', "Note": "старая трасса"')
            if i % 4 == 0:
                w.point(TOPO, BUILDING, b[0], b[1], f', "Address": "дом {i}"')
            if i % 50 == 0:
                w.line(TOPO, ROAD, [(b[0] - 5, b[1] - 20), (b[0] + 5, b[1] + 20)])
        out.write("\n  ]\n}\n")
        counts["features"] = w.features

    if inp_file:
        write_inp(inp_file, n, kinds, xs, demand, hot_water, z, pipe_rows, pump_rows, stub_nodes, shape)
    print(f"click {num(xs[0])},{num(ys[0])}")
    print(" ".join(f"{k} {v}" for k, v in counts.items()))


def write_inp(inp_file, n, kinds, xs, demand, hot_water, z, pipe_rows, pump_rows, stub_nodes, shape):
    def node_id(i):
        return "SRC" if i == 0 else f"N{i}"

    with open(inp_file, "w", encoding="ascii") as out:
        out.write(f"[TITLE]\nSynthetic heating network, supply line: {shape}, {n} nodes\n\n[JUNCTIONS]\n")
        for i in range(1, n):
            flow = (demand[i] + hot_water[i]) / DENSITY * 1000.0  # m3/h
            out.write(f"{node_id(i)} {z[i]} {flow:.6g}\n")
        for stub, height in stub_nodes:
            out.write(f"{node_id(stub)} {height} 0\n")
        out.write(f"\n[RESERVOIRS]\nSRC {z[0] + 80}\n\n[PIPES]\n")
        for fid, a, b, length, d, roughness, local in pipe_rows:
            out.write(f"P{fid} {node_id(a)} {node_id(b)} {max(length, 0.1)} {d} {roughness} {local} Open\n")
        out.write("\n[PUMPS]\n")
        for fid, a, b, _flow, _head in pump_rows:
            out.write(f"U{fid} {node_id(a)} {node_id(b)} HEAD C{fid}\n")
        out.write("\n[CURVES]\n")
        for fid, _a, _b, flow, head in pump_rows:
            out.write(f"C{fid} {max(flow, 0.001):.6g} {head}\n")
        out.write("\n[OPTIONS]\nUnits CMH\nHeadloss D-W\n"
                  f"Viscosity {RELATIVE_VISCOSITY:.4f}\nSpecific Gravity {DENSITY / 998.2:.4f}\n"
                  "Trials 200\nAccuracy 0.001\nUnbalanced Continue 10\n\n"
                  "[TIMES]\nDuration 0\n\n[REPORT]\nStatus No\nSummary No\nPage 0\n\n[END]\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("shape", choices=["chain", "fan", "balanced"])
    parser.add_argument("nodes", type=int)
    parser.add_argument("map", help="the GeoJSON map to write")
    parser.add_argument("--inp", help="also write the network as an EPANET input file")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--feeders", type=int, help="feeders of a fan (default: about the square root of NODES)")
    args = parser.parse_args()
    if args.nodes < 2:
        parser.error("a network needs at least 2 nodes")
    write_network(args.shape, args.nodes, args.map, args.inp, args.seed, args.feeders)


if __name__ == "__main__":
    sys.exit(main())
