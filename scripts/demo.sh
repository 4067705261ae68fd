#!/bin/sh
# The main job on the embedded defaults: the host stand-in loads the plug-in
# and prints what the plug-in tells about itself.
set -e
build=${1:-build}
exec "$build/bin/geldarro" --plugin-info
