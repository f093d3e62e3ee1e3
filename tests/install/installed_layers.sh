# Sourced by the checks of an installed tree, after `prefix` is set: the
# library directory, the layers installed there (the core always; the display
# and capture layers where built) and their library names.
libdir=$(dirname "$(find "$prefix" -name libvelmora.a)")
layers=(core)
for layer in gl video; do
  if [[ -e $libdir/libvelmora-$layer.so ]]; then layers+=("$layer"); fi
done

library_of() {   # layer: its library's name, as in lib<name>.so
  if [[ $1 == core ]]; then echo velmora; else echo "velmora-$1"; fi
}
loads() {   # program library: whether the program needs lib<library>.so.* to start
  [[ $(readelf -d "$1") == *"(NEEDED)"*"[lib$2.so."* ]]
}
fail() { echo "$*"; exit 1; }
