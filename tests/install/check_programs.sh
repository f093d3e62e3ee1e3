#!/usr/bin/env bash
# usage: check_programs.sh <prefix> <render_sample_frame> <Data dir> <scratch dir>
# The installed tools run from wherever the tree was installed, on the shared
# library beside them, and their defaults find the installed run-time files
# from any working directory: velmora-param shows the installed camera, and
# velmora-track tracks a frame of our sample scene with its default camera and
# pattern, and with the installed object data file; markers train compares
# with the installed templates. A tree moved to another prefix still finds its
# own data; without it, the tool says how to name a camera.
set -euo pipefail
prefix=$1 render=$2 data=$3 scratch=$4
source "$(dirname "$0")/installed_layers.sh"

for program in "$prefix"/bin/velmora-*; do
  loads "$program" velmora || fail "$(basename "$program") does not link libvelmora.so"
done
shown=$("$prefix/bin/velmora-param" show "$prefix/share/velmora/Data/camera_para.dat")
[[ $shown == *"SIZE = 640, 480"* ]] || fail "velmora-param cannot show the installed camera"
[[ -x $prefix/bin/velmora-track ]] || { echo "installed velmora-param runs"; exit 0; }

rm -rf "$scratch" && mkdir -p "$scratch/elsewhere"
"$render" "$data" 0 "$scratch/frame.png"
# The single-pattern viewer's marker (template 0) is in view in the first frame.
tracks() {   # velmora-track binary, extra options...: whether it finds template 0
  local tool=$1; shift
  (cd "$scratch/elsewhere" && "$tool" "$@" ../frame.png) | grep -q '"id":0,'
}
tracks "$prefix/bin/velmora-track" || fail "velmora-track did not find its default data"
tracks "$prefix/bin/velmora-track" --objects "$prefix/share/velmora/Data/object_data_mio" ||
  fail "velmora-track did not find the patterns of the installed object data file"
frames=$(cd "$scratch/elsewhere" &&
         "$prefix/bin/velmora-track" --pipeline "videotestsrc num-buffers=2 ! video/x-raw,width=320,height=240")
[[ $(grep -c '"markers"' <<<"$frames") -eq 2 ]] || fail "velmora-track did not report two frames"

moved=$scratch/moved
cp -a "$prefix" "$moved"
tracks "$moved/bin/velmora-track" || fail "a moved tree's velmora-track did not find its data"
rm -rf "$moved/share/velmora/Data"
if (cd "$scratch/elsewhere" && "$moved/bin/velmora-track" ../frame.png) >/dev/null 2>"$scratch/err"; then
  fail "velmora-track ran without its camera file"
fi
# From a directory without Data, training compares with the installed templates.
trained=$(cd "$scratch/elsewhere" && "$prefix/bin/markers" train --code 95 "$scratch/95.patt") ||
  fail "the installed markers cannot train a pattern file"
[[ $trained == *"closest template: $prefix/share/velmora/Data/4x4_"* ]] ||
  fail "the installed markers did not compare with the installed templates: $trained"
grep -q 'Data/camera_para.dat: cannot open the camera file (give one with --camera)' "$scratch/err" ||
  fail "without its data velmora-track said: $(cat "$scratch/err")"
rm -rf "$scratch"
echo "installed tools run on the shared library and find the installed data from anywhere"
