#!/usr/bin/env bash
# usage: check_packages.sh <dir of the .deb files>   (after tools/build-deb)
# Each package holds its own files and nothing else; the shared libraries carry
# their soname and the tools link them, with no RUNPATH; the dependencies come
# from the libraries' shlibs and from dh_python3; lintian found no errors.
set -euo pipefail
debs=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$multiarch
status=0
fail() { echo "$*"; status=1; }

deb_of() { ls "$debs/$1"_*.deb; }

# package, the pattern every file of it matches (besides its documentation
# directory), the files it must hold.
check_package() {
  local package=$1 allowed=$2; shift 2
  local deb files
  deb=$(deb_of "$package") || { fail "no package $package"; return; }
  files=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./||' |
          grep -v -e '^$' -e '/$' -e "^usr/share/doc/$package/")
  while IFS= read -r file; do
    [[ $file =~ ^($allowed)$ ]] || fail "$package holds $file"
  done <<<"$files"
  for want in "$@"; do
    grep -qx -- "$want" <<<"$files" || fail "$package lacks $want"
  done
  dpkg-deb -x "$deb" "$scratch/root"
}

libraries=(libvelmora libvelmora-gl libvelmora-video)
sonames=()
for name in "${libraries[@]}"; do sonames+=("$lib/$name.so.2"); done
check_package libvelmora2 "$lib/libvelmora(-gl|-video)?\.so\.2(\.[0-9]+)*" "${sonames[@]}"
for name in "${libraries[@]}"; do
  soname=$(readelf -d "$scratch/root/$lib/$name.so.2" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ $soname == "$name.so.2" ]] || fail "$name.so.2 has the soname '$soname'"
done
check_package libvelmora-dev \
  "usr/include/AR/[a-zA-Z]+\.h|$lib/libvelmora(-gl|-video)?\.(a|so)|$lib/pkgconfig/velmora(-gl|-video)?\.pc|$lib/cmake/velmora/velmora[A-Za-z-]*\.cmake" \
  usr/include/AR/ar.h usr/include/AR/tracker.h "$lib/libvelmora.a" "$lib/libvelmora.so" \
  "$lib/pkgconfig/velmora.pc" "$lib/pkgconfig/velmora-video.pc" "$lib/pkgconfig/velmora-gl.pc" \
  "$lib/cmake/velmora/velmoraConfig.cmake"
[[ $(readlink "$scratch/root/$lib/libvelmora.so") == libvelmora.so.2 ]] ||
  fail "libvelmora.so does not point at libvelmora.so.2"
tool_files=()
for program in velmora-track velmora-param markers Zorlek Morvane; do
  tool_files+=("usr/bin/$program" "usr/share/man/man1/$program.1.gz")
done
check_package velmora-tools "usr/bin/[A-Za-z-]+|usr/share/man/man1/[A-Za-z-]+\.1\.gz" "${tool_files[@]}"
check_package velmora-data "usr/share/velmora/Data/[A-Za-z0-9_.]+" \
  usr/share/velmora/Data/camera_para.dat usr/share/velmora/Data/4x4_95.patt \
  usr/share/velmora/Data/object_data_mio
check_package python3-velmora "usr/lib/python3/dist-packages/velmora/[A-Za-z0-9_.-]+" \
  usr/lib/python3/dist-packages/velmora/__init__.py

# The tools on the shared core, the viewers and the module with their own copy.
for program in velmora-track velmora-param; do
  dynamic=$(readelf -d "$scratch/root/usr/bin/$program")
  [[ $dynamic == *"(NEEDED)"*"[libvelmora.so.2]"* ]] || fail "$program does not link libvelmora.so.2"
  [[ $dynamic != *"RPATH"* && $dynamic != *"RUNPATH"* ]] || fail "$program has a run path"
done
for name in "${libraries[@]}"; do
  [[ $(readelf -d "$scratch/root/$lib/$name.so.2") != *"RUNPATH"* ]] || fail "$name.so.2 has a run path"
done

# Dependencies from shlibs and dh_python3, not written by hand.
[[ $(dpkg-deb -f "$(deb_of velmora-tools)" Depends) == *"libvelmora2 (>= "* ]] ||
  fail "velmora-tools does not depend on libvelmora2 through its shlibs"
[[ $(dpkg-deb -f "$(deb_of python3-velmora)" Depends) == *"python3 (>= "* ]] ||
  fail "python3-velmora does not depend on the python3 it was built for"

if grep -q '^E: ' "$debs/lintian.log"; then
  fail "lintian reports errors:"; grep '^E: ' "$debs/lintian.log"
fi
[[ $status -eq 0 ]] && echo "the packages hold their files, link their libraries and pass lintian"
exit $status
