// Solves a meshed district by the iterative solver: a block of three streets
// by four on a slope, fed at one corner. The school next to the corner is
// reached by a narrow pipe, so that most of its water comes round the block
// and runs back towards the corner, against the order in which the solver
// numbers the nodes. The solver's own iteration cannot run such a flow;
// Newton's method on the node pressures takes over and balances every node.
//
//   build/bin/geldarro script examples/solve-mesh.js
//
// Pressures are in MPa, flows in m3/s, lengths, diameters and heights in
// metres. A section's flow is positive when the water runs from its first
// node to its second, as the section was drawn.

var net = createObject("Torrevane.PipeNet");

var rows = 3;
var columns = 4;
var grid = [];
function name(r, c) {
    return "Дом " + (r + 1) + "-" + (c + 1);
}
for (var r = 0; r < rows; r++) {
    grid.push([]);
    for (var c = 0; c < columns; c++) {
        var n = net.AddNode();
        n.Name = r == 0 && c == 1 ? "Школа" : name(r, c);
        n.Q = r == 0 && c == 1 ? 0.02 : 0.004;
        // The block rises to the north-east.
        n.Height = 4 * r + 3 * c;
        grid[r].push(n);
    }
}

var source = net.AddNode();
source.Name = "Котельная";
source.Pnom = 0.8;

var sections = [];
function pipe(from, to, length, diameter) {
    var rib = net.AddRib(from, to, false);
    rib.Length = length;
    rib.D = diameter;
    rib.K = 0.0005;
    sections.push(rib);
}

pipe(source, grid[0][0], 150, 0.35);
for (var r = 0; r < rows; r++) {
    for (var c = 0; c < columns; c++) {
        if (c + 1 < columns) {
            pipe(grid[r][c], grid[r][c + 1], 120, r == 0 && c == 0 ? 0.08 : r == 1 ? 0.25 : 0.15);
        }
        if (r + 1 < rows) {
            pipe(grid[r][c], grid[r + 1][c], 90, c < 2 ? 0.3 : 0.15);
        }
    }
}

net.CalculateMode(source);

// The solver numbers the nodes from the base node; a flow is signed from the lower number to the higher.
var number = {};
for (var i = 0; i < net.NodeCount; i++) {
    number[net.Nodes(i).Name] = i;
}

print("Шагов расчёта:", net.IterationCount + 1);
print("Давление в узлах, МПа:");
for (var i = 0; i < net.NodeCount; i++) {
    var n = net.Nodes(i);
    print("  " + n.Name + " (" + n.Height + " м): " + n.P.toFixed(4));
}
print("Расход на участках, м3/с:");
sections.forEach(function (rib) {
    var from = rib.NodeFrom.Name;
    var to = rib.NodeTo.Name;
    var q = number[from] < number[to] ? rib.Q(0) : -rib.Q(0);
    print("  " + from + " - " + to + ": " + q.toFixed(5));
});
