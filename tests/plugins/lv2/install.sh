#!/usr/bin/env bash
# Installs the built tree into a temporary prefix and loads the installed bundle from
# lib/lv2 with lv2info, as a host that searches that folder finds it.
set -euo pipefail
build_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
bundle="$work/prefix/lib/lv2/ambifix.lv2"
for f in manifest.ttl ambifix.ttl ambifix.so; do
  [ -f "$bundle/$f" ] || { echo "missing $bundle/$f"; exit 1; }
done
for order in 1 2 3 4; do
  out=$(LV2_PATH="$work/prefix/lib/lv2" lv2info "urn:ambifix:binaural-o$order" 2>&1)
  grep -q "Binary: *file://$bundle/ambifix.so" <<<"$out" || { echo "$out"; exit 1; }
  if grep -qi error <<<"$out"; then echo "$out"; exit 1; fi
done
echo "lv2 install test passed"
