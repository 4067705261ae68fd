// EPANET beside the solver's benchmark on meshed networks: reads an input
// file, solves its one period and writes every node's head and every link's
// flow at full precision, one a line ("H id value", "Q id value").
//
//   node bench/epanet/solve-mesh.mjs NET.inp RESULTS.txt
//
// Prints one line of JSON: the seconds of opening the file and of the
// solution (opening the solver, its initial state and the run), and the
// number of trials the solution took.
import { AnalysisStatistic, CountType, InitHydOption, LinkProperty, NodeProperty, Project, Workspace } from "epanet-js";
import fs from "fs";

const [inpFile, resultsFile] = process.argv.slice(2);
if (!inpFile || !resultsFile) {
    console.error("usage: node solve-mesh.mjs NET.inp RESULTS.txt");
    process.exit(2);
}

const seconds = () => Number(process.hrtime.bigint()) / 1e9;
const ws = new Workspace();
await ws.loadModule();
const model = new Project(ws);
ws.writeFile("net.inp", fs.readFileSync(inpFile));

let mark = seconds();
model.open("net.inp", "net.rpt", "");
const open = seconds() - mark;

mark = seconds();
model.openH();
model.initH(InitHydOption.NoSave);
model.runH();
const solve = seconds() - mark;
const trials = model.getStatistic(AnalysisStatistic.Iterations);

const nodes = model.getCount(CountType.NodeCount);
const links = model.getCount(CountType.LinkCount);
const lines = [];
for (let i = 1; i <= nodes; ++i) {
    lines.push(`H ${model.getNodeId(i)} ${model.getNodeValue(i, NodeProperty.Head).toPrecision(17)}`);
}
for (let i = 1; i <= links; ++i) {
    lines.push(`Q ${model.getLinkId(i)} ${model.getLinkValue(i, LinkProperty.Flow).toPrecision(17)}`);
}
model.closeH();
model.close();
fs.writeFileSync(resultsFile, lines.join("\n") + "\n");
console.log(JSON.stringify({ nodes, links, open, solve, trials }));
