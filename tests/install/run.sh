#!/usr/bin/env bash
# Installs the built tree into a temporary prefix, then builds and runs an outside project
# against it through find_package (static and shared) and through pkg-config.
set -euo pipefail
build_dir=$1
src_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
cmake -S "$src_dir/consumer" -B "$work/cm" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cm" >/dev/null
"$work/cm/consumer_static"
LD_LIBRARY_PATH="$work/prefix/lib" "$work/cm/consumer_shared"
pcdir=$(dirname "$(find "$work/prefix" -name ambifix.pc | head -n 1)")
export PKG_CONFIG_PATH="$pcdir"
[ "$(pkg-config --modversion ambifix)" = "$(sed -n 's/^Version: //p' "$pcdir/ambifix.pc")" ]
cc -std=c99 -o "$work/pc_shared" "$src_dir/consumer/main.c" $(pkg-config --cflags --libs ambifix)
LD_LIBRARY_PATH="$(pkg-config --variable=libdir ambifix)" "$work/pc_shared"
cc -std=c99 -o "$work/pc_static" "$src_dir/consumer/main.c" $(pkg-config --cflags ambifix) \
  "$(pkg-config --variable=libdir ambifix)/libambifix.a" $(pkg-config --libs-only-l --static ambifix | sed 's/-lambifix//')
"$work/pc_static"
echo "install test passed"
