#!/bin/sh
# The pictures of the README, made by the program itself: the map window over
# the example district after a calculation from the boiler house at (0, 0),
# and the results window of that calculation with its graph tab.
#
#   scripts/screenshots.sh [BUILD_DIR]     (default: build)
#
# geldarro runs on a virtual X server when xvfb-run is there, else on Qt's
# offscreen platform, with settings of its own and the C locale, so that the
# pictures do not depend on the user's settings.
set -e
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
geldarro="$build/bin/geldarro"
map="$root/examples/district.geojson"
docs="$root/docs"

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/runtime"
chmod 700 "$home/runtime"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" LC_ALL=C.UTF-8

run() {
    if command -v xvfb-run >/dev/null 2>&1; then
        QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
    else
        QT_QPA_PLATFORM=offscreen "$@"
    fi
}

mkdir -p "$docs"
# The left part of the district: the boiler house and the first branches with their labels.
run "$geldarro" "$map" --at 0,0 --area -10,-130,330,130 --screenshot "$docs/map-window.png"
run "$geldarro" calculate "$map" --at 0,0 --screenshot "$docs/results-window.png" >/dev/null
echo "Written: $docs/map-window.png $docs/results-window.png"
