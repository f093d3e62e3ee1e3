#!/usr/bin/env bash
# usage: check_cmake_consumers.sh <prefix> <consumer source dir> <scratch dir>
# Outside CMake projects, one in C and one in C++, find the installed package
# and build every installed layer's program twice: against velmora::<layer>
# (shared) and velmora::<layer>_static. Each runs, linked the way it asked.
set -euo pipefail
prefix=$1 consumer=$2 scratch=$3
source "$(dirname "$0")/installed_layers.sh"
rm -rf "$scratch"

for language in C CXX; do
  build=$scratch/$language
  cmake -S "$consumer" -B "$build" -DCONSUMER_LANGUAGE=$language \
        -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$build" >/dev/null
  for layer in "${layers[@]}"; do
    library=$(library_of "$layer")
    for linkage in shared static; do
      program=$build/${layer}_$linkage
      [[ -x $program ]] || fail "$language: no $layer program linked $linkage was built"
      "$program" >/dev/null || fail "$language: the $layer program linked $linkage failed"
    done
    loads "$build/${layer}_shared" "$library" ||
      fail "$language: velmora::$layer did not link lib$library.so"
    for shared in velmora "$library"; do
      ! loads "$build/${layer}_static" "$shared" ||
        fail "$language: velmora::${layer}_static linked lib$shared.so"
    done
  done
done
echo "find_package: ${layers[*]} linked shared and static, from C and C++"
