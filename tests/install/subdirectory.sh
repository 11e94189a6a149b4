#!/usr/bin/env bash
# Configures an app that adds the library with add_subdirectory and checks the compile commands:
# the library's own files compile with its warnings but never with -Werror, which belongs to
# this project's presets only. The configuration uses the default compiler with no flags.
set -euo pipefail
src_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$src_dir/tests/install/subdirectory" -B "$work/b" -G Ninja -Wno-dev \
  -DAMBIFIX_SOURCE_DIR="$src_dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
python3 - "$work/b/compile_commands.json" "$src_dir" <<'PY'
import json, sys
cmds = json.load(open(sys.argv[1]))
own = [c for c in cmds if c["file"].startswith(sys.argv[2] + "/") and "/tests/" not in c["file"]]
assert len(own) > 20, f"only {len(own)} of the library's files in the compile commands"
bad = [c["file"] for c in own if "-Werror" in c["command"]]
assert not bad, f"-Werror reaches a consumer: {bad[:3]}"
assert all("-Wall" in c["command"] for c in own), "the library's warnings are gone"
tests = [c for c in cmds if "/tests/" in c["file"] and not c["file"].endswith("consumer/main.c")]
assert not tests, "a consumer builds the library's tests"
print(f"add_subdirectory: {len(own)} library files, none with -Werror")
PY
