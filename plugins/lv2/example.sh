#!/usr/bin/env bash
# Renders an example through the plugin with lv2apply: a first-order AmbiX scene (4 s of soft
# noise bursts circling the listener once, with a steady tone in front), decoded binaurally
# with the head turned 30 degrees to the left and the filters made for order 1 (the plugin's
# default). Then the same with the order-4 filter set (filters 0, --filters order4) through both,
# to show that they agree once the plugin's latency is taken off.
#   plugins/lv2/example.sh [BUILD_DIR]     (default build/host; writes into BUILD_DIR/example)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/host}
out="$build/example"
mkdir -p "$out"
export LV2_PATH="$PWD/$build/lv2"

/usr/bin/python3 - "$out/scene-o1.wav" <<'PY'
import sys
import numpy as np
from scipy.io import wavfile
rate, seconds = 48000, 4.0
t = np.arange(int(rate * seconds)) / rate
rng = np.random.default_rng(1)
noise = rng.standard_normal(t.size) * (0.55 + 0.45 * np.sin(2 * np.pi * 2 * t)) * 0.15
az = 2 * np.pi * t / seconds              # once round, to the left
tone = 0.1 * np.sin(2 * np.pi * 330 * t)  # in front
# ACN order, SN3D: W, Y, Z, X
w = noise + tone
y = noise * np.sin(az)
z = np.zeros_like(t)
x = noise * np.cos(az) + tone
wavfile.write(sys.argv[1], rate, np.stack([w, y, z, x], axis=1).astype(np.float32))
PY

lv2apply -i "$out/scene-o1.wav" -o "$out/scene-o1-lv2.wav" -c yaw 30 urn:ambifix:binaural-o1
lv2apply -i "$out/scene-o1.wav" -o "$out/scene-o1-lv2-order4set.wav" -c yaw 30 -c filters 0 urn:ambifix:binaural-o1
"$build/tools/render/ambifix-render" "$out/scene-o1.wav" --head 30,0,0 --filters order4 --bits 32f -o "$out/scene-o1-render.wav"

/usr/bin/python3 - "$out/scene-o1-lv2.wav" "$out/scene-o1-lv2-order4set.wav" "$out/scene-o1-render.wav" <<'PY' 2>/dev/null
import sys
import numpy as np
from scipy.io import wavfile
_, p = wavfile.read(sys.argv[1])
_, p4 = wavfile.read(sys.argv[2])
_, r = wavfile.read(sys.argv[3])
latency = 127  # the plugin's latency port: 95 samples of buffering, 32 of the binaural path
def db(x):
    return 10 * np.log10(np.mean(np.square(x.astype(np.float64))))
# The source circles to the left: the left ear leads in the first half turn, the right after.
half = len(p) // 2
print(f"{sys.argv[1]}: {len(p)} samples, peak {20 * np.log10(np.abs(p).max()):.1f} dBFS; "
      f"left - right: {db(p[:half, 0]) - db(p[:half, 1]):+.1f} dB in the first 2 s, "
      f"{db(p[half:, 0]) - db(p[half:, 1]):+.1f} dB in the last 2 s")
# Both give back the engine's 12 dB of headroom at 0 dB, so the bits are the same.
n = len(p4) - latency
same = np.array_equal(p4[latency:], r[:n])
print(f"{sys.argv[2]}: identical to ambifix-render after {latency} samples: "
      f"{'yes' if same else 'NO'}")
sys.exit(0 if same else 1)
PY
