#!/usr/bin/env bash
# usage: check_data_files.sh <make_camera_para> <markers> <Data dir> <scratch dir>
# Our run-time files must be exactly what our tools write.
set -euo pipefail
make_camera_para=$1 markers=$2 data=$3 scratch=$4
rm -rf "$scratch" && mkdir -p "$scratch"
"$make_camera_para" "$scratch/camera_para.dat" >/dev/null
"$markers" patterns "$scratch" >/dev/null
status=0
for written in "$scratch"/*; do
  name=$(basename "$written")
  if ! cmp -s "$written" "$data/$name"; then
    echo "Data/$name differs from what the tools write now"
    status=1
  fi
done
for kept in "$data"/*.patt "$data"/camera_para.dat; do
  [[ -e "$scratch/$(basename "$kept")" ]] || { echo "Data/$(basename "$kept") is not written by any tool"; status=1; }
done
exit $status
