#!/usr/bin/env bash
# usage: check_programs.sh <prefix>
# The installed tools run from wherever the tree was installed, on the shared
# library beside them, and their defaults find the installed run-time files:
# velmora-param shows the installed camera, and velmora-track, started in
# share/velmora, tracks two test frames with its default camera and pattern;
# markers trains a pattern file.
set -euo pipefail
prefix=$1
source "$(dirname "$0")/installed_layers.sh"

for program in "$prefix"/bin/velmora-*; do
  loads "$program" velmora || fail "$(basename "$program") does not link libvelmora.so"
done
shown=$("$prefix/bin/velmora-param" show "$prefix/share/velmora/Data/camera_para.dat")
[[ $shown == *"SIZE = 640, 480"* ]] || fail "velmora-param cannot show the installed camera"
if [[ -x $prefix/bin/velmora-track ]]; then
  frames=$(cd "$prefix/share/velmora" &&
           "$prefix/bin/velmora-track" --pipeline "videotestsrc num-buffers=2 ! video/x-raw,width=320,height=240")
  [[ $(grep -c '"markers"' <<<"$frames") -eq 2 ]] || fail "velmora-track did not report two frames"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$prefix/bin/markers" train --code 95 "$scratch/95.patt" >/dev/null ||
  fail "the installed markers cannot train a pattern file"
echo "installed tools run on the shared library and the installed data"
