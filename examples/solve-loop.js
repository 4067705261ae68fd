// Solves a small looped heating network with a booster pump by the iterative
// solver and prints the node pressures and the flows of the sections.
//
//   cmake --build build --target examples
//   (cd build/examples && ../bin/geldarro script ../../examples/solve-loop.js)
//
// The pump comes from the catalogue of pumps.sql, which the build writes to
// build/examples/torrevane.sqlite; with no "DatabaseName" set the catalogue
// is looked for in the current folder. Pressures are in MPa, flows in m3/s,
// lengths, diameters and roughness in metres.

var net = createObject("Torrevane.PipeNet");

var nodes = {};
function node(name, consumption) {
    var n = net.AddNode();
    n.Name = name;
    n.Q = consumption;
    nodes[name] = n;
    return n;
}

var ribs = [];
function pipe(from, to, length, diameter) {
    var rib = net.AddRib(nodes[from], nodes[to], false);
    rib.Length = length;
    rib.D = diameter;
    rib.K = 0.0005;
    ribs.push(rib);
    return rib;
}
function pump(from, to, id) {
    var rib = net.AddRib(nodes[from], nodes[to], false);
    rib.PumpID = id;
    ribs.push(rib);
    return rib;
}

var source = node("Котельная", 0);
source.Pnom = 0.6;
node("Узел 1", 0);
node("Квартал", 0.03);
node("Дом 1", 0.008);
node("Узел 3", 0);
node("Школа", 0.012);
node("Больница", 0.008);

// The loop: the quarter is fed both directly and through node 1.
pipe("Котельная", "Узел 1", 300, 0.3);
pipe("Котельная", "Квартал", 600, 0.2);
pipe("Узел 1", "Квартал", 250, 0.2);
pipe("Узел 1", "Дом 1", 80, 0.15);
// The booster raises the pressure of the branch to the school and the hospital.
pump("Узел 1", "Узел 3", 1);
pipe("Узел 3", "Школа", 150, 0.15);
pipe("Узел 3", "Больница", 200, 0.125);

net.CalculateMode(source);

print("Итераций:", net.IterationCount + 1);
print("Давление в узлах, МПа:");
for (var i = 0; i < net.NodeCount; i++) {
    var n = net.Nodes(i);
    print("  " + n.Name + ": " + n.P.toFixed(4));
}
print("Расход на участках, м3/с:");
ribs.forEach(function (rib) {
    var kind = rib.PumpID ? " (насос)" : "";
    print("  " + rib.NodeFrom.Name + " - " + rib.NodeTo.Name + kind + ": " + rib.Q(0).toFixed(5));
});
