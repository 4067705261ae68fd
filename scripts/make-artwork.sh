#!/bin/bash
# Draws the module's cursors and about-window pictures again (scripts/artwork/)
# and writes them over the committed ones. Needs Qt 6 and g++.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -std=c++20 -O1 -fPIC -DQT_NO_KEYWORDS scripts/artwork/MakeArtwork.cpp -o "$out/make-artwork" \
    $(pkg-config --cflags --libs Qt6Widgets)
QT_QPA_PLATFORM=offscreen "$out/make-artwork" .

# The resource files list what was drawn.
qrc() { # <qrc file> <prefix> <folder>
    {
        echo '<!DOCTYPE RCC><RCC version="1.0">'
        echo "<qresource prefix=\"$2\">"
        for file in $(cd "$(dirname "$1")" && ls "$3"/*.png | sort); do
            echo "    <file alias=\"$(basename "$file")\">$file</file>"
        done
        echo '</qresource>'
        echo '</RCC>'
    } > "$1"
}
qrc sx/controls/Cursors.qrc /cursors cursors
qrc sx/controls/Splashes.qrc /splashes splashes
qrc plugin/Torrevane.qrc /splashes splashes
