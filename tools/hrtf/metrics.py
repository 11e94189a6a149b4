"""Accuracy measures of binaural responses against a reference, over directions and both ears
with solid-angle weights, as the table check (tests/hrtf_data/check_tables.py) uses them.

- log-spectral distance: RMS over the 1/3-octave bands from 100 Hz to 16 kHz of the dB
  difference of band powers, per direction and ear, weighted mean over directions and ears;
- interaural level difference: 10 log10 of the ratio of the ears' band powers averaged over the
  same bands; its error per direction, weighted mean and worst;
- interaural time difference: lag of the peak of the ears' cross-correlation below 1.5 kHz,
  interpolated; its error per direction, weighted mean and worst.
"""
import numpy as np

FS = 48000
NFFT = 8192
BAND_CENTRES = 1000.0 * 2.0 ** (np.arange(-10, 13) / 3.0)   # 99.2 Hz .. 16 kHz
ITD_LOWPASS = 1500.0
ITD_UP = 4            # correlation interpolated on a 4x finer grid before the peak search
ITD_MAX_LAG = 1e-3    # seconds


def _band_matrix():
    f = np.arange(NFFT // 2 + 1) * FS / NFFT
    m = np.zeros((len(BAND_CENTRES), len(f)))
    for i, fc in enumerate(BAND_CENTRES):
        sel = (f >= fc * 2 ** (-1 / 6)) & (f < fc * 2 ** (1 / 6))
        m[i, sel] = 1.0 / sel.sum()
    return m


_BANDS = _band_matrix()


def band_powers(resp):
    """1/3-octave band powers (..., bands) of responses (..., taps)."""
    p = np.abs(np.fft.rfft(resp, NFFT)) ** 2
    return p @ _BANDS.T


def itd(resp):
    """Interaural time difference in seconds (positive: the left ear leads) of (dirs, 2, taps)."""
    n = NFFT
    f = np.arange(n // 2 + 1) * FS / n
    lp = np.clip((ITD_LOWPASS - f) / 200.0, 0.0, 1.0)         # 1.3 .. 1.5 kHz taper
    lp = 0.5 - 0.5 * np.cos(np.pi * lp)
    out = np.zeros(resp.shape[0])
    nup = n * ITD_UP
    lag_max = int(round(ITD_MAX_LAG * FS * ITD_UP))
    for s in range(0, resp.shape[0], 64):
        L = np.fft.rfft(resp[s:s + 64, 0], n)
        R = np.fft.rfft(resp[s:s + 64, 1], n)
        X = R * np.conj(L) * lp                                 # peak at lag(R) - lag(L)
        xc = np.fft.irfft(X, nup)
        xc = np.concatenate([xc[:, -lag_max:], xc[:, :lag_max + 1]], axis=1)
        i = np.argmax(xc, axis=1)
        i = np.clip(i, 1, xc.shape[1] - 2)
        rows = np.arange(len(i))
        a, b, c = xc[rows, i - 1], xc[rows, i], xc[rows, i + 1]
        den = a - 2 * b + c
        frac = np.where(np.abs(den) > 0, 0.5 * (a - c) / np.where(den == 0, 1, den), 0.0)
        out[s:s + 64] = (i - lag_max + frac) / (FS * ITD_UP)
    return out


def ild(resp):
    bp = band_powers(resp)
    return 10 * np.log10(bp[:, 0].mean(axis=-1) / bp[:, 1].mean(axis=-1))


def accuracy(test, ref, weights):
    """Dict of the measures for responses test and ref (dirs, 2, taps)."""
    w = weights / weights.sum()
    d = 10 * np.log10(band_powers(test) / band_powers(ref))
    lsd = np.sqrt(np.mean(d ** 2, axis=-1)).mean(axis=1)
    ild_err = np.abs(ild(test) - ild(ref))
    itd_err = np.abs(itd(test) - itd(ref))
    return {
        "lsd": float(w @ lsd),
        "ild_mean": float(w @ ild_err), "ild_max": float(ild_err.max()),
        "itd_mean": float(w @ itd_err) * 1e6, "itd_max": float(itd_err.max()) * 1e6,
    }


def diffuse_level_db(left_filters, right_filters):
    """Level (dB, mean over the 1/3-octave bands) of a diffuse field rendered through
    spherical-harmonic filters (channels, taps) of SN3D order n, per ear averaged: a channel
    of degree n carries 1/(2n+1) of the field's power."""
    nch = left_filters.shape[0]
    deg = np.floor(np.sqrt(np.arange(nch)))
    wt = 1.0 / (2 * deg + 1)
    p = 0.5 * (wt @ band_powers(left_filters) + wt @ band_powers(right_filters))
    return float(np.mean(10 * np.log10(p)))


def matrix_diffuse_level_db(m_left, m_right):
    deg = np.floor(np.sqrt(np.arange(len(m_left))))
    wt = 1.0 / (2 * deg + 1)
    return float(10 * np.log10(0.5 * (wt @ m_left ** 2 + wt @ m_right ** 2)))


# Published stereo render matrix (Q31), left-ear weights then right-ear weights, ACN order.
STEREO_RENDER_MATRIX_Q31 = [
    0x52CE464A, 0x3A1CAC08, 0xFFFF693D, 0x009B2738, 0x1FAB2181, 0xFFF84622, 0x0319DECE,
    0x0000E371, 0x000B5675, 0x05C6C11A, 0xFFFFB37F, 0xFC1BE2B5, 0xFFFF4BB6, 0xFFBB7663,
    0xFFFFF567, 0xFFFC281A, 0x003E0BD4, 0xFFFF5F3B, 0xFFD41FA7, 0x00009AB2, 0xFFFB42C1,
    0x00008D01, 0xFFFF0CA8, 0x000116A7, 0x0001D017,
    0x52CE9A2C, 0xC5E44FA0, 0x0001B026, 0x0094D438, 0xE05AC472, 0xFFFBE1A3, 0x03167664,
    0x000550B7, 0x0006245C, 0xFA38A7E7, 0x000486CD, 0x03E9EA14, 0xFFFB40E9, 0xFFBA1611,
    0x0001E18C, 0xFFF5688D, 0xFFC0D116, 0xFFFFF4E8, 0x002E8046, 0x00011A70, 0xFFFC573F,
    0x0000918D, 0x00015D0D, 0x0002E314, 0xFFFF6C40,
]


def stereo_matrix():
    v = np.array([x - (1 << 32) if x >= 1 << 31 else x for x in STEREO_RENDER_MATRIX_Q31],
                 dtype=np.float64) / 2.0 ** 31
    return v[:25], v[25:]
