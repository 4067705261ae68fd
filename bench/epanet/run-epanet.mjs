// EPANET, the yardstick of the calculation benchmark: reads an input file,
// solves the hydraulics of its one period and writes every link's flow and
// every node's head to a text file, as the calculation writes its captions.
//
//   node bench/epanet/run-epanet.mjs NET.inp RESULTS.txt
//
// Prints one line of JSON with the seconds of each step on standard output.
import { InitHydOption, LinkProperty, NodeProperty, CountType, Project, Workspace } from "epanet-js";
import fs from "fs";

const [inpFile, resultsFile] = process.argv.slice(2);
if (!inpFile || !resultsFile) {
    console.error("usage: node run-epanet.mjs NET.inp RESULTS.txt");
    process.exit(2);
}

const seconds = () => Number(process.hrtime.bigint()) / 1e9;
const times = {};
let mark = seconds();
const step = (name) => {
    const now = seconds();
    times[name] = Number((now - mark).toFixed(4));
    mark = now;
};

const ws = new Workspace();
await ws.loadModule();
const model = new Project(ws);
step("engine");

ws.writeFile("net.inp", fs.readFileSync(inpFile));
model.open("net.inp", "net.rpt", "");
step("open");

model.openH();
model.initH(InitHydOption.NoSave);
model.runH();
step("solve");

const nodes = model.getCount(CountType.NodeCount);
const links = model.getCount(CountType.LinkCount);
const lines = [];
for (let i = 1; i <= links; ++i) {
    lines.push(`${model.getLinkId(i)} Q=${model.getLinkValue(i, LinkProperty.Flow).toPrecision(4)}`);
}
for (let i = 1; i <= nodes; ++i) {
    lines.push(`${model.getNodeId(i)} H=${model.getNodeValue(i, NodeProperty.Head).toPrecision(4)}`);
}
model.closeH();
model.close();
fs.writeFileSync(resultsFile, lines.join("\n") + "\n");
step("write");

console.log(JSON.stringify({ nodes, links, ...times }));
