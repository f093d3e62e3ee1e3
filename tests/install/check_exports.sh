#!/usr/bin/env bash
# usage: check_exports.sh <prefix> <version>
# Each installed shared library is named by its soname from the major version
# and exports exactly the C interface of its headers: every function and
# global they declare, and nothing of our C++ inside (velmora::, the display's
# state) nor of the C++ library.
set -euo pipefail
prefix=$1 version=$2
headers=$prefix/include/AR
source "$(dirname "$0")/installed_layers.sh"

headers_of() {   # layer: the public headers that declare its interface
  case $1 in
    gl)    echo "$headers/gsub.h" ;;
    video) echo "$headers/videoGStreamer.h" ;;
    core)  find "$headers" -name '*.h' ! -name gsub.h ! -name videoGStreamer.h | sort ;;
  esac
}
# Functions (a name before a parenthesis) and globals (the names on an extern
# line) of the headers, comments left out.
declared() {
  # shellcheck disable=SC2046
  perl -0777 -pe 's{/\*.*?\*/}{}gs; s{//[^\n]*}{}g' $(headers_of "$1") |
    perl -ne 'if (/^\s*extern\s+(?!"C")/) { print "$1\n" while /\b(ar\w*)/g }
              else { print "$1\n" while /\b(ar\w*)\s*\(/g }' | sort -u
}

status=0
for layer in "${layers[@]}"; do
  name=lib$(library_of "$layer").so
  soname=$name.${version%%.*}
  [[ -f $libdir/$name.$version ]] || fail "$name.$version is not installed"
  [[ $(readlink -f "$libdir/$name") == $(readlink -f "$libdir/$name.$version") ]] ||
    fail "$name does not lead to $name.$version"
  [[ $(readelf -d "$libdir/$name.$version") == *"(SONAME)"*"[$soname]"* ]] ||
    fail "$name.$version does not carry the soname $soname"

  exported=$(nm -D --defined-only "$libdir/$name.$version" | awk '{ print $3 }' | sort -u)
  extra=$(comm -23 <(echo "$exported") <(declared "$layer") | c++filt)
  missing=$(comm -13 <(echo "$exported") <(declared "$layer"))
  if [[ -n $extra ]]; then
    echo "$name exports what its headers do not declare:"; echo "$extra"; status=1
  fi
  if [[ -n $missing ]]; then
    echo "$name lacks what its headers declare:"; echo "$missing"; status=1
  fi
done
[[ $status -eq 0 ]] && echo "shared libraries: ${layers[*]} named and exporting their headers"
exit $status
