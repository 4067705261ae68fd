// Builds a small heating network, orders it breadth-first from its source and
// prints the nodes in that order with the node each was reached from.
//
//   geldarro script examples/order-network.js

var net = createObject("Torrevane.PipeNet");

// Nodes are added in no particular order; the source is not the first.
var nodes = {};
["Дом 3", "Школа", "Котельная", "Узел 1", "Дом 1", "Узел 2", "Дом 2"].forEach(function (name) {
    var node = net.AddNode();
    node.Name = name;
    nodes[name] = node;
});

function pipe(from, to, length) {
    var rib = net.AddRib(nodes[from], nodes[to], false);
    rib.Length = length;
    rib.D = 0.15;
}

pipe("Котельная", "Узел 1", 120);
pipe("Узел 1", "Дом 1", 40);
pipe("Узел 1", "Узел 2", 200);
pipe("Узел 2", "Дом 2", 35);
pipe("Узел 2", "Дом 3", 60);
pipe("Котельная", "Школа", 300);

net.OrderFromSource(nodes["Котельная"]);

// A node's upstream neighbour is the one listed before it.
var position = {};
for (var i = 0; i < net.NodeCount; i++) {
    position[net.Nodes(i).Name] = i;
}
for (var i = 0; i < net.NodeCount; i++) {
    var node = net.Nodes(i);
    var from = "";
    for (var k = 0; k < node.RibCount; k++) {
        var near = node.NearNodes(k);
        if (position[near.Name] < i && (from === "" || position[near.Name] < position[from])) {
            from = near.Name;
        }
    }
    print(i + 1, node.Name, from === "" ? "(источник)" : "<- " + from);
}
