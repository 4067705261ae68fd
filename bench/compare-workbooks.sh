#!/bin/sh
# Compares two .xlsx workbooks part by part: every part of the one byte for
# byte with the same part of the other, docProps/core.xml without its
# creation and modification times. Prints the parts that differ; exit 1 then.
#
#   bench/compare-workbooks.sh before.xlsx after.xlsx
set -eu
[ $# -eq 2 ] || { echo "usage: $0 first.xlsx second.xlsx" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$1" -d "$work/1"
unzip -q "$2" -d "$work/2"
for side in 1 2; do
    sed -i -e 's|<dcterms:created[^>]*>[^<]*</dcterms:created>||' \
        -e 's|<dcterms:modified[^>]*>[^<]*</dcterms:modified>||' "$work/$side/docProps/core.xml"
done
status=0
(cd "$work/1" && find . -type f | sort) >"$work/parts1"
(cd "$work/2" && find . -type f | sort) >"$work/parts2"
if ! cmp -s "$work/parts1" "$work/parts2"; then
    echo "the parts differ:"
    diff "$work/parts1" "$work/parts2" || true
    status=1
fi
while read -r part; do
    if [ -f "$work/2/$part" ] && ! cmp -s "$work/1/$part" "$work/2/$part"; then
        echo "differs: $part"
        status=1
    fi
done <"$work/parts1"
[ $status -eq 0 ] && echo "same parts, $(wc -l <"$work/parts1") of them"
exit $status
