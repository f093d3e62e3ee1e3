#!/usr/bin/env bash
# usage: check_install.sh <build dir> <scratch dir> <consumer source dir>
set -euo pipefail
build=$1 scratch=$2 consumer=$3
rm -rf "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

pcdir=$(dirname "$(find "$prefix" -name velmora.pc | head -n 1)")
export PKG_CONFIG_PATH=$pcdir
g++ -std=c++17 -Wall -Wextra -Werror "$consumer/core_consumer.cpp" -o "$scratch/core_pc" \
    $(pkg-config --cflags --libs velmora)
(cd "$scratch" && ./core_pc)

cmake -S "$consumer" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
(cd "$scratch" && ./cmake/core_consumer)

if [[ -f $pcdir/velmora-video.pc ]]; then
  g++ -std=c++17 -Wall -Wextra -Werror "$consumer/video_consumer.cpp" -o "$scratch/video_pc" \
      $(pkg-config --cflags --libs velmora-video)
  (cd "$scratch" && ./video_pc)
  (cd "$scratch" && ./cmake/video_consumer)
fi
if [[ -f $pcdir/velmora-gl.pc ]]; then
  g++ -std=c++17 -Wall -Wextra -Werror "$consumer/gl_consumer.cpp" -o "$scratch/gl_pc" \
      $(pkg-config --cflags --libs velmora-gl)
  (cd "$scratch" && ./gl_pc)
  (cd "$scratch" && ./cmake/gl_consumer)
fi
echo "installed tree links outside consumers"
