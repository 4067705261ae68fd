#!/bin/sh
# The main job: the host stand-in loads the plug-in, opens the example
# district and calculates its heating network from the boiler house at (0, 0),
# as a click of the plug-in's calculation mode would. It lists the labels it
# wrote (flows and head losses of the pipes, available heads of the nodes) and
# saves the map with them.
set -e
build=${1:-build}
root=$(dirname "$0")/..
out="$build/demo/district-calculated.geojson"
mkdir -p "$build/demo"
"$build/bin/geldarro" calculate "$root/examples/district.geojson" --at 0,0 --out "$out"
echo
echo "The map with its labels: $out"
