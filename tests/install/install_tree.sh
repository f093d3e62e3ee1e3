#!/usr/bin/env bash
# usage: install_tree.sh <build dir> <prefix>
# Installs the build afresh into a scratch prefix, for the checks that follow.
set -euo pipefail
build=$1 prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
