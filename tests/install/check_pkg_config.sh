#!/usr/bin/env bash
# usage: check_pkg_config.sh <prefix> <consumer source dir> <scratch dir>
# Outside programs, compiled as C and as C++, link the installed libraries
# through pkg-config: every installed layer shared, and the core fully static
# with what `pkg-config --static` adds, so a library the archive needs and the
# flags lack fails the link.
set -euo pipefail
prefix=$1 consumer=$2 scratch=$3
source "$(dirname "$0")/installed_layers.sh"
rm -rf "$scratch" && mkdir -p "$scratch"
export PKG_CONFIG_PATH=$libdir/pkgconfig

compile() {   # language (c or c++), source, output, flags...
  local language=$1 source=$2 output=$3; shift 3
  local compiler=${CC:-cc} standard=c99
  if [[ $language == c++ ]]; then compiler=${CXX:-c++} standard=c++17; fi
  "$compiler" -x "$language" -std=$standard -Wall -Wextra -Werror "$source" -x none \
              -o "$output" "$@"
}

for language in c c++; do
  for layer in "${layers[@]}"; do
    package=$(library_of "$layer")
    program=$scratch/${layer}_shared_$language
    # shellcheck disable=SC2046  # pkg-config prints separate flags
    compile "$language" "$consumer/${layer}_consumer.c" "$program" \
            $(pkg-config --cflags --libs "$package") -Wl,-rpath,"$libdir"
    loads "$program" "$package" ||
      fail "$language: the $layer program is not linked against lib$package.so"
    "$program" >/dev/null || fail "$language: the $layer program linked shared failed"
  done
  program=$scratch/core_static_$language
  # shellcheck disable=SC2046
  compile "$language" "$consumer/core_consumer.c" "$program" -static \
          $(pkg-config --cflags --libs --static velmora)
  "$program" >/dev/null || fail "$language: the core program linked static failed"
done
echo "pkg-config: ${layers[*]} linked shared, the core static, from C and C++"
