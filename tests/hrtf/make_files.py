#!/usr/bin/python3
"""Writes the SOFA and SH-HRIR files the loader tests read: KEMAR at 44.1 kHz and resampled to
96 kHz, a sparse KEMAR grid, a rigid-sphere head (Duda and Martens 1998) over the whole sphere
and over an incomplete one, SH-HRIR sets fitted to the sphere, and one broken file per refusal.
SOFA files are written with netCDF-4 (python3-netcdf4) and read back with libmysofa by the
tests.

  make_files.py OUTDIR           every test file
  make_files.py --seeds OUTDIR   small files for the loader's fuzz corpus
"""
import math
import os
import sys

import h5py
import netCDF4
import numpy as np
import scipy.io.wavfile
import scipy.signal
import scipy.special

KEMAR = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"
RADIUS = 0.0875     # m, the sphere's radius
SPEED = 343.0       # m/s


def write_sofa(path, az, el, ir, rate, convention="SimpleFreeFieldHRIR", receivers=None,
               cartesian=False, delay=None):
    """ir: (M, R, N), written as 64-bit floats (libmysofa reads no others)."""
    m, r, n = ir.shape
    f = netCDF4.Dataset(path, "w", format="NETCDF4")
    attrs = dict(Conventions="SOFA", Version="2.1", SOFAConventions=convention,
                 SOFAConventionsVersion="1.0", DataType="FIR", RoomType="free field",
                 APIName="ambifix tests", APIVersion="1.0", Title="test set",
                 AuthorContact="", Organization="", License="public domain",
                 DateCreated="2026-01-01 00:00:00", DateModified="2026-01-01 00:00:00")
    for k, v in attrs.items():
        f.setncattr(k, v)
    dims = dict(I=1, C=3, R=r, E=1, N=n, M=m)
    for d, k in dims.items():
        f.createDimension(d, k)

    def var(name, dims_, val, dt="f8", **a):
        v = f.createVariable(name, dt, dims_)
        v[:] = val
        for k, x in a.items():
            v.setncattr(k, x)

    var("ListenerPosition", ("I", "C"), np.zeros((1, 3)), Type="cartesian", Units="metre")
    var("ListenerUp", ("I", "C"), np.array([[0, 0, 1.0]]), Type="cartesian", Units="metre")
    var("ListenerView", ("I", "C"), np.array([[1, 0, 0.0]]), Type="cartesian", Units="metre")
    if receivers is None:
        receivers = [[0, RADIUS, 0], [0, -RADIUS, 0]][:r]
    var("ReceiverPosition", ("R", "C", "I"), np.array(receivers, dtype=float)[:, :, None],
        Type="cartesian", Units="metre")
    var("EmitterPosition", ("E", "C", "I"), np.zeros((1, 3, 1)), Type="cartesian", Units="metre")
    az = np.asarray(az, dtype=float)
    el = np.asarray(el, dtype=float)
    if cartesian:
        a, e = np.radians(az), np.radians(el)
        pos = np.stack([np.cos(e) * np.cos(a), np.cos(e) * np.sin(a), np.sin(e)], axis=1) * 1.2
        var("SourcePosition", ("M", "C"), pos, Type="cartesian", Units="metre")
    else:
        pos = np.stack([az, el, np.full(len(az), 1.2)], axis=1)
        var("SourcePosition", ("M", "C"), pos, Type="spherical", Units="degree, degree, metre")
    var("Data.IR", ("M", "R", "N"), ir)
    var("Data.SamplingRate", ("I",), [float(rate)], Units="hertz")
    var("Data.Delay", ("I", "R"), np.zeros((1, r)) if delay is None else np.asarray(delay, float)[None, :])
    f.close()


def kemar():
    with h5py.File(KEMAR, "r") as f:
        pos = np.array(f["SourcePosition"][:], dtype=np.float64)
        ir = np.array(f["Data.IR"][:], dtype=np.float64)
        rate = float(f["Data.SamplingRate"][0])
    return pos[:, 0] % 360.0, pos[:, 1], ir, rate


def spiral(count):
    """Near-equal-area spiral over the sphere: azimuths, elevations in degrees."""
    i = np.arange(count)
    z = 1 - (2 * i + 1) / count
    az = np.degrees(np.pi * (3 - math.sqrt(5)) * i) % 360.0
    return az, np.degrees(np.arcsin(z))


def unit(az, el):
    a, e = np.radians(az), np.radians(el)
    return np.stack([np.cos(e) * np.cos(a), np.cos(e) * np.sin(a), np.sin(e)], axis=-1)


def sphere_spectrum(cos_theta, x):
    """Duda and Martens (1998): pressure on a rigid sphere for a distant source at angle theta
    from the ear, relative to the free field at the centre, at x = omega a / c (x > 0); the
    sign of the phase is that of a causal response under numpy's transform."""
    terms = int(x + 4 * x ** (1 / 3) + 12)
    total = np.zeros(np.shape(cos_theta), dtype=complex)
    p_prev, p_cur = np.ones_like(cos_theta), cos_theta
    for m in range(terms + 1):
        pm = p_prev if m == 0 else p_cur
        dh = scipy.special.spherical_jn(m, x, derivative=True) + 1j * scipy.special.spherical_yn(m, x, derivative=True)
        total += (2 * m + 1) * (-1j) ** m * pm / dh
        if m >= 1:
            p_prev, p_cur = p_cur, ((2 * m + 1) * cos_theta * p_cur - m * p_prev) / (m + 1)
    return np.conj(1j * total / x ** 2)


def sphere_hrirs(az, el, rate, taps=256, bulk=48):
    """Both ears' responses (M, 2, taps) of the rigid sphere, ears at +-y, the centre's arrival
    at `bulk` samples."""
    nfft = 2 * taps
    f = np.arange(nfft // 2 + 1) * rate / nfft
    s = unit(az, el)
    out = np.zeros((len(az), 2, taps))
    for ear, y in enumerate((1.0, -1.0)):
        cos_t = s[:, 1] * y
        ear_bins = np.ones((len(az), len(f)), dtype=complex)
        for k in range(1, len(f)):
            ear_bins[:, k] = sphere_spectrum(cos_t, 2 * np.pi * f[k] * RADIUS / SPEED)
        ear_bins[:, -1] = ear_bins[:, -1].real
        ear_bins *= np.exp(-2j * np.pi * np.arange(len(f)) * bulk / nfft)
        out[:, ear] = np.fft.irfft(ear_bins, nfft)[:, :taps]
    k = min(32, taps // 4)
    fade = np.ones(taps)
    fade[taps - k:] = 0.5 * (1 + np.cos(np.pi * np.arange(1, k + 1) / (k + 1)))
    return out * fade


def sh_fit(order, az, el, hrirs):
    """Least-squares SN3D/ACN filters (channels, taps) per ear over the directions."""
    y = sh_matrix(order, az, el)
    pinv = np.linalg.pinv(y)
    return np.stack([pinv @ hrirs[:, 0], pinv @ hrirs[:, 1]])


def sh_matrix(order, az, el):
    a, e = np.radians(az), np.radians(el)
    x = np.sin(e)
    out = np.zeros((len(a), (order + 1) ** 2))
    for n in range(order + 1):
        for m in range(-n, n + 1):
            am = abs(m)
            norm = math.sqrt((2 - (am == 0)) * math.factorial(n - am) / math.factorial(n + am))
            leg = scipy.special.lpmv(am, n, x) * (-1) ** am
            out[:, n * n + n + m] = norm * leg * (np.cos(am * a) if m >= 0 else np.sin(am * a))
    return out


def mirror_signs(order):
    return np.array([-1.0 if c - int(math.isqrt(c)) ** 2 - int(math.isqrt(c)) < 0 else 1.0
                     for c in range((order + 1) ** 2)])


def write_wav(path, rate, channels):
    """channels: (channels, taps), written as 32-bit float."""
    scipy.io.wavfile.write(path, int(rate), np.ascontiguousarray(channels.T.astype(np.float32)))


def all_files(out):
    az, el, ir, rate = kemar()
    write_sofa(os.path.join(out, "kemar44.sofa"), az, el, ir, rate)
    write_sofa(os.path.join(out, "kemar96.sofa"), az, el,
               scipy.signal.resample_poly(ir, 320, 147, axis=-1), 96000)
    # Sparse: the KEMAR directions nearest to a spread set over what KEMAR measured.
    saz, sel = spiral(64)
    keep = sel >= -45
    near = []
    for u in unit(saz[keep], sel[keep]):
        i = int(np.argmax(unit(az, el) @ u))
        if i not in near:
            near.append(i)
    near = sorted(near[:50])
    write_sofa(os.path.join(out, "sparse.sofa"), az[near], el[near], ir[near], rate, cartesian=True)
    # The rigid sphere over the whole sphere and with nothing below -40 degrees.
    gaz, gel = spiral(800)
    sphere = sphere_hrirs(gaz, gel, 48000)
    write_sofa(os.path.join(out, "sphere.sofa"), gaz, gel, sphere, 48000)
    up = gel >= -40
    write_sofa(os.path.join(out, "incomplete.sofa"), gaz[up], gel[up], sphere[up], 48000)
    # SH-HRIR sets fitted to the sphere: order 3, left ear only (the sphere is symmetric), and
    # order 2 for both ears at 44.1 kHz.
    h3 = sh_fit(3, gaz, gel, sphere)
    write_wav(os.path.join(out, "sphere_sh3.wav"), 48000, h3[0])
    s44 = sphere_hrirs(gaz, gel, 44100)
    h2 = sh_fit(2, gaz, gel, s44)
    write_wav(os.path.join(out, "sphere_sh2_both.wav"), 44100, np.concatenate([h2[0], h2[1]]))
    # The SH set rendered on the loader's dense grid, as a reference for its own rendering.
    daz, delv = spiral(600)
    y = sh_matrix(3, daz, delv)
    rendered = np.stack([y @ h3[0], y @ (h3[0] * mirror_signs(3)[:, None])], axis=1)
    write_sofa(os.path.join(out, "sphere_sh3_grid.sofa"), daz, delv, rendered, 48000)
    # Receivers in the other order (right ear first), and per-ear delays.
    write_sofa(os.path.join(out, "swapped.sofa"), gaz, gel, sphere[:, ::-1], 48000,
               receivers=[[0, -RADIUS, 0], [0, RADIUS, 0]])
    write_sofa(os.path.join(out, "delayed.sofa"), gaz, gel, sphere, 48000, delay=[3, 5])
    bad_files(out, gaz, gel, sphere)


def bad_files(out, gaz, gel, sphere, prefix="bad_"):
    p = lambda name: os.path.join(out, prefix + name)
    with open(p("text.sofa"), "w") as f:
        f.write("this is not a SOFA file\n")
    write_sofa(p("convention.sofa"), gaz, gel, sphere, 48000, convention="GeneralFIR")
    write_sofa(p("one_receiver.sofa"), gaz, gel, sphere[:, :1], 48000)
    nan = sphere.copy()
    nan[3, 1, 10] = np.nan
    write_sofa(p("nan.sofa"), gaz, gel, nan, 48000)
    inf = sphere.copy()
    inf[5, 0, 0] = np.inf
    write_sofa(p("inf.sofa"), gaz, gel, inf, 48000)
    few = np.arange(0, len(gaz), max(1, len(gaz) // 20))[:20]
    write_sofa(p("few.sofa"), gaz[few], gel[few], sphere[few], 48000)
    zero = sphere.copy()
    zero[7, 1] = 0
    write_sofa(p("zero.sofa"), gaz, gel, zero, 48000)
    m, r, n = sphere.shape
    # netCDF keeps a variable's shape to its dimensions; a plain HDF5 writer need not. Data.IR
    # one sample shorter than N says.
    write_sofa(p("dims.sofa"), gaz, gel, sphere, 48000)
    with h5py.File(p("dims.sofa"), "r+") as f:
        del f["Data.IR"]
        f.create_dataset("Data.IR", data=sphere[:, :, :n - 1])
    # Long responses are cut, not refused: 8192 taps with a faint tail after the usable part,
    # on 30 directions (of the spiral's 800, spread over the sphere).
    sub = np.arange(0, m, m // 30)[:30]
    long = np.zeros((len(sub), r, 8192))
    long[:, :, :n] = sphere[sub]
    long[:, :, 4000] = 1e-3
    write_sofa(p("long.sofa"), gaz[sub], gel[sub], long, 48000)
    with open(p("text.wav"), "w") as f:
        f.write("RIFF but not really a wave file\n")
    write_wav(p("channels.wav"), 48000, np.ones((5, 64)))
    sh = np.zeros((9, 64))
    sh[1, 3] = 1.0
    write_wav(p("silent_w.wav"), 48000, sh)
    sh[0, 0] = 1.0
    sh[4, 7] = np.nan
    write_wav(p("nan.wav"), 48000, sh)


def seeds(out):
    """Small files: 25 directions of 16 taps, a few refusals, small SH-HRIR sets."""
    gaz, gel = spiral(25)
    sphere = sphere_hrirs(gaz, gel, 48000, taps=16, bulk=4)
    write_sofa(os.path.join(out, "sphere25.sofa"), gaz, gel, sphere, 48000)
    write_sofa(os.path.join(out, "sphere25_cart.sofa"), gaz, gel, sphere, 44100, cartesian=True,
               delay=[1, 2])
    write_sofa(os.path.join(out, "one_receiver.sofa"), gaz, gel, sphere[:, :1], 48000)
    h1 = sh_fit(1, gaz, gel, sphere)
    write_wav(os.path.join(out, "sh1.wav"), 48000, h1[0])
    write_wav(os.path.join(out, "sh1_both.wav"), 32000, np.concatenate([h1[0], h1[1]]))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--seeds":
        os.makedirs(sys.argv[2], exist_ok=True)
        seeds(sys.argv[2])
    elif len(sys.argv) == 2:
        os.makedirs(sys.argv[1], exist_ok=True)
        all_files(sys.argv[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
