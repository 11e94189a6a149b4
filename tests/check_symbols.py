#!/usr/bin/env python3
"""Checks that the shared library exports exactly the names its public headers declare, and
(with --fuzz) that every declared function is called by some fuzz target."""
import argparse
import pathlib
import re
import subprocess
import sys

# Symbols every ELF shared object carries.
LINKER_SYMBOLS = {"_init", "_fini", "__bss_start", "_edata", "_end", "__bss_start__",
                  "__bss_end__", "_bss_end__", "__end__"}


def declared_names(include_dir, functions_only=False):
    names = set()
    decl = re.compile(r"AMBIFIX_API\s+([^;{}]*?)\b([A-Za-z_]\w*)\s*(\(|\[|;|=)")
    for header in sorted(pathlib.Path(include_dir).glob("*.h")):
        text = header.read_text()
        text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
        text = re.sub(r"//[^\n]*", " ", text)
        text = re.sub(r"#define[^\n]*", " ", text)
        for m in decl.finditer(text):
            if not functions_only or m.group(3) == "(":
                names.add(m.group(2))
    return names


def uncalled_functions(include_dir, fuzz_dir):
    """Declared functions that no fuzz source calls by name."""
    text = "\n".join(f.read_text() for f in sorted(pathlib.Path(fuzz_dir).glob("*.cpp")))
    text = re.sub(r"//[^\n]*", " ", text)
    return sorted(n for n in declared_names(include_dir, functions_only=True)
                  if not re.search(r"\b" + re.escape(n) + r"\s*\(", text))


def exported_names(nm, lib):
    out = subprocess.run([nm, "-D", "--defined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] not in ("U", "w", "v"):
            name = parts[2].split("@")[0]
            # AddressSanitizer adds an ODR indicator next to every exported global.
            if name not in LINKER_SYMBOLS and not name.startswith("__odr_asan"):
                names.add(name)
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nm")
    ap.add_argument("--lib")
    ap.add_argument("--include", required=True)
    ap.add_argument("--fuzz", help="directory of the fuzz targets that must call every function")
    args = ap.parse_args()
    if args.fuzz:
        missing = uncalled_functions(args.include, args.fuzz)
        for name in missing:
            print(f"declared but called by no fuzz target: {name}")
        count = len(declared_names(args.include, functions_only=True))
        print(f"{count - len(missing)} of {count} declared functions called by the fuzz targets")
        return 1 if missing or count == 0 else 0
    if not args.nm or not args.lib:
        ap.error("--nm and --lib are required without --fuzz")
    declared = declared_names(args.include)
    exported = exported_names(args.nm, args.lib)
    extra = sorted(exported - declared)
    missing = sorted(declared - exported)
    for name in extra:
        print(f"exported but not declared in a public header: {name}")
    for name in missing:
        print(f"declared in a public header but not exported: {name}")
    print(f"{len(declared)} declared, {len(exported)} exported")
    return 1 if extra or missing or not declared else 0


if __name__ == "__main__":
    sys.exit(main())
