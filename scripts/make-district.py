#!/usr/bin/env python3
"""Writes examples/district.geojson: a district heating network of one boiler
house, a trunk main with branches to about fifty consumers, three pumps and a
valve at the start of every branch (one of them closed), with diameters chosen
for the flows and elevations from a gently sloping terrain.

    scripts/make-district.py [OUT]      (default: examples/district.geojson)

The map is the same on every run (a fixed random seed)."""

import json
import math
import os
import random
import sys

rng = random.Random(7)

STREETS = ["ул. Садовая", "ул. Лесная", "ул. Школьная", "ул. Заречная", "пр. Мира", "ул. Гагарина",
           "ул. Молодёжная", "ул. Строителей", "ул. Полевая", "ул. Парковая"]

# Inner diameters of steel pipes, mm, smallest first.
DIAMETERS = [51, 69, 82, 100, 125, 150, 207, 259, 309, 359, 408]
DENSITY = 975.0

NETWORK_LAYER = 2
BUILDINGS_LAYER = 3

KIND_PIPE, KIND_PUMP, KIND_NODE, KIND_CONSUMER, KIND_SOURCE, KIND_VALVE = 36, 98, 153, 127, 152, 57
KIND_BUILDING = 1


def terrain(x, y):
    """Ground level in metres: rising to the east, falling to the south."""
    return round(142.0 + 0.011 * x + 0.006 * y, 1)


class Network:
    def __init__(self):
        self.features = []
        self.next_id = 1
        self.nodes = {}       # name -> (x, y, z)
        self.children = {}    # node -> [(child node, pipe record)]
        self.demand = {}      # node -> t/h of its own consumer (heating + hot water)

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def node(self, name, x, y, z=None):
        self.nodes[name] = (x, y, terrain(x, y) if z is None else z)
        self.children.setdefault(name, [])
        return name

    def add(self, layer, kind, geometry, **properties):
        feature = {"type": "Feature", "id": self.new_id(),
                   "properties": dict({"layer": layer, "kind": kind}, **properties), "geometry": geometry}
        self.features.append(feature)
        return feature

    def point(self, name, kind, **properties):
        x, y, _ = self.nodes[name]
        return self.add(NETWORK_LAYER, kind, {"type": "Point", "coordinates": [x, y]}, **properties)

    def pipe(self, upstream, downstream, via=(), reverse=False, **properties):
        """A pipe from upstream to downstream; drawn the other way with reverse."""
        ends = [self.nodes[upstream][:2], *via, self.nodes[downstream][:2]]
        length = sum(math.dist(a, b) for a, b in zip(ends, ends[1:]))
        if reverse:
            ends.reverse()
        first, second = (downstream, upstream) if reverse else (upstream, downstream)
        record = self.add(NETWORK_LAYER, KIND_PIPE, {"type": "LineString", "coordinates": [list(p) for p in ends]},
                          L=round(length, 1), K=0.5, R=properties.pop("R", 2.0),
                          H1=self.nodes[first][2], H2=self.nodes[second][2],
                          # The theme defines the commissioning date; nobody has entered one yet.
                          ExpDate=None, **properties)
        self.children[upstream].append((downstream, record))
        return record

    def pump(self, upstream, downstream, head, supply, name):
        """A pump in the supply line is drawn from its downstream end, one in the
        return line from its upstream end."""
        first, second = (downstream, upstream) if supply else (upstream, downstream)
        coordinates = [list(self.nodes[first][:2]), list(self.nodes[second][:2])]
        self.add(NETWORK_LAYER, KIND_PUMP, {"type": "LineString", "coordinates": coordinates},
                 Name=name, Pnom=head, H=self.nodes[upstream][2])
        self.children[upstream].append((downstream, None))

    def flow(self, node):
        return self.demand.get(node, 0.0) + sum(self.flow(child) for child, _ in self.children[node])

    def size_pipes(self, node):
        """Diameters for a velocity of at most 1.3 m/s (1.0 m/s for service pipes)."""
        for child, record in self.children[node]:
            self.size_pipes(child)
            if record is None:
                continue
            flow = self.flow(child)  # t/h
            limit = 1.0 if child in self.demand else 1.3
            area = flow / 3.6 / DENSITY / limit
            needed = math.sqrt(4 * area / math.pi) * 1000
            d = next((d for d in DIAMETERS if d >= needed), DIAMETERS[-1])
            props = record["properties"]
            props["D"] = d
            props.setdefault("D2", d)


def build():
    net = Network()
    source = net.node("source", 0.0, 0.0)
    net.point(source, KIND_SOURCE, Name="Котельная «Северная»", P1=72.0, P2=32.0, H=net.nodes[source][2])

    consumer_number = 0
    trunk_step = 140.0
    previous = source
    branch_number = 0
    for i in range(1, 11):
        x = trunk_step * i
        chamber = net.node(f"TK{i}", x, 0.0)
        net.point(chamber, KIND_NODE, Name=f"ТК-{i}", Z=net.nodes[chamber][2])
        if i == 6:
            # The booster pumping station in front of chamber 6: a supply pump
            # on a short stretch of its own.
            before = net.node("PNS1in", x - 20.0, 0.0)
            after = net.node("PNS1out", x - 10.0, 0.0, z=net.nodes[before][2])
            net.pipe(previous, before, Name=f"Маг. {i}а")
            net.pump(before, after, 12.0, supply=True, name="ПНС-1")
            net.pipe(after, chamber, Name=f"Маг. {i}б")
        else:
            net.pipe(previous, chamber, via=[(x - trunk_step / 2, 4.0 if i % 2 else -4.0)], Name=f"Маг. {i}")
        previous = chamber

        for side in (1, -1):
            branch_number += 1
            valve_node = net.node(f"V{i}{side}", x, side * 20.0)
            closed = i == 4 and side == -1
            net.pipe(chamber, valve_node, R=3.0, Name=f"Отв. {branch_number}-0")
            net.point(valve_node, KIND_VALVE, Name=f"Задвижка {branch_number}", _State=1 if closed else 0)
            upstream = valve_node
            if (i, side) == (8, 1):
                # A branch behind a supply pump of its own.
                pumped = net.node(f"PNS2out", x, side * 30.0, z=net.nodes[valve_node][2])
                net.pump(valve_node, pumped, 6.0, supply=True, name="ПНС-2")
                upstream = pumped
            if (i, side) == (10, -1):
                # A return-line pump lowers the return head of its branch.
                pumped = net.node(f"PNS3out", x, side * 30.0, z=net.nodes[valve_node][2])
                net.pump(valve_node, pumped, 8.0, supply=False, name="ПНС-3")
                upstream = pumped
            count = 2 if closed else rng.choice([2, 3, 3])
            for j in range(1, count + 1):
                # Branch joints carry no feature of their own, except the last.
                joint = net.node(f"J{i}{side}{j}", x, side * (20.0 + 45.0 * j))
                if j == count:
                    net.point(joint, KIND_NODE, Name=f"ТК-{i}.{'С' if side > 0 else 'Ю'}", Z=net.nodes[joint][2])
                net.pipe(upstream, joint, R=3.0, Name=f"Отв. {branch_number}-{j}", reverse=(j == 2 and side < 0))
                upstream = joint

                consumer_number += 1
                offset = 28.0 if (j + i) % 2 else -28.0
                house = net.node(f"C{consumer_number}", x + offset, side * (20.0 + 45.0 * j) + side * 6.0)
                heating = round(rng.uniform(1.5, 9.0), 1)
                hot_water = round(rng.uniform(0.3, 2.5), 1) if rng.random() < 0.6 else 0.0
                required = rng.choice([10.0, 12.0, 15.0, 15.0, 20.0, 0.0])
                net.demand[house] = heating + hot_water
                street = STREETS[(i - 1) % len(STREETS)]
                net.pipe(joint, house, R=4.0, Name=f"Ввод {consumer_number}")
                net.point(house, KIND_CONSUMER, Name=f"{street}, {2 * j + (1 if side > 0 else 2)}",
                          Q=heating, Qhw=hot_water, DH=required, H=net.nodes[house][2])
                hx, hy, _ = net.nodes[house]
                dx = 12.0 if offset > 0 else -12.0
                outline = [[hx, hy], [hx + dx, hy], [hx + dx, hy + side * 16.0], [hx, hy + side * 16.0], [hx, hy]]
                net.add(BUILDINGS_LAYER, KIND_BUILDING, {"type": "LineString", "coordinates": outline},
                        Name=f"{street}, {2 * j + (1 if side > 0 else 2)}", Floors=rng.choice([2, 5, 5, 9]))

    net.size_pipes(source)
    # Two service pipes with the return diameter left to follow the supply one.
    for feature in net.features:
        if feature["properties"].get("Name") in ("Ввод 3", "Ввод 17"):
            feature["properties"]["D2"] = 0
    return net


def write(net, path):
    document = {
        "type": "FeatureCollection",
        "name": "Район «Северный»",
        "layers": [
            {"id": 1, "name": "Инженерные сети", "kind": "group", "visible": True},
            {"id": NETWORK_LAYER, "name": "Тепловая сеть", "theme": "Тепловые сети", "kind": 5, "visible": True,
             "group": 1},
            {"id": BUILDINGS_LAYER, "name": "Здания", "theme": "Топографическая основа", "kind": 5,
             "visible": True},
        ],
        "values": {"UseTorrevane": True, "TorrevaneSetupMapModes": True},
    }
    with open(path, "w", encoding="utf-8") as out:
        out.write(json.dumps(document, ensure_ascii=False, indent=2)[:-2])
        out.write(',\n  "features": [\n')
        out.write(",\n".join("    " + json.dumps(f, ensure_ascii=False) for f in net.features))
        out.write("\n  ]\n}\n")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "examples", "district.geojson")
    net = build()
    write(net, path)
    consumers = sum(1 for f in net.features if f["properties"]["kind"] == KIND_CONSUMER)
    print(f"{path}: {len(net.features)} features, {consumers} consumers")


if __name__ == "__main__":
    main()
