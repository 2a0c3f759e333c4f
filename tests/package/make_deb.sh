#!/bin/sh
# The package the package tests examine, made from this build tree once per
# test run. Without Debian's packaging tools nothing is made and those tests
# skip.
set -eu
cpack=$1 config=$2 out=$3
rm -rf "$out"
for tool in dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed: no package made"
    exit 0
  fi
done
exec "$cpack" -G DEB --config "$config" -B "$out"
