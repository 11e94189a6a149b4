#!/usr/bin/python3
"""Full check: regenerates the filter sets from the measurements and compares them byte for
byte with the committed sources. Skipped (exit 77) unless AMBIFIX_FULL_CHECKS=1."""
import filecmp
import os
import pathlib
import subprocess
import sys
import tempfile

FILES = ("hrtf_kemar_diffuse_rfft256.cpp", "hrtf_kemar_amb_rfft256.cpp",
         "hrtf_kemar_amb_orders_rfft256.cpp")


def main():
    if os.environ.get("AMBIFIX_FULL_CHECKS") != "1":
        print("skipped: set AMBIFIX_FULL_CHECKS=1 (scripts/test --full)")
        return 77
    root = pathlib.Path(__file__).resolve().parents[2]
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.executable, str(root / "tools/hrtf/generate.py"), "--out", out],
                       check=True)
        bad = [f for f in FILES
               if not filecmp.cmp(pathlib.Path(out) / f, root / "binaural" / f, shallow=False)]
    for f in bad:
        print(f"regenerated {f} differs from the committed file")
    print("the filter sets regenerate byte for byte" if not bad else "")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
