#!/usr/bin/env bash
# usage: check_data_without_display.sh <source dir> <scratch dir>
# The run-time files install with the libraries: a build of the libraries
# alone, without the display layer and so without the viewers, installs Data/
# whole into share/velmora/Data, where the tools' defaults find it.
set -euo pipefail
source_dir=$1 scratch=$2
rm -rf "$scratch"
cmake -S "$source_dir" -B "$scratch/build" -DVELMORA_BUILD_GL=OFF -DVELMORA_BUILD_TOOLS=OFF \
      -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF >/dev/null
cmake --build "$scratch/build" -j 2 >/dev/null
cmake --install "$scratch/build" --prefix "$scratch/prefix" >/dev/null
installed=$scratch/prefix/share/velmora/Data
[[ -d $installed ]] || { echo "a build without the display installs no share/velmora/Data"; exit 1; }
diff -r "$source_dir/Data" "$installed"
echo "a build without the display installs Data/ whole"
