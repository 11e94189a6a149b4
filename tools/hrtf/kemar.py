"""KEMAR measurements to the two built-in filter sets: loading, equalisation, trimming, the
positional rings and the spherical-harmonic fit. Every step is deterministic: fixed iteration
counts, no random numbers."""
import math

import h5py
import numpy as np
import scipy.signal
import scipy.special

SOFA_PATH = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"
FS = 48000
TAPS = 128          # filter length in the tables
NDFT = 256          # transform the tables belong to
NFINE = 8192        # grid for equalisation and measurements
FADE = 16           # half-Hann fade-out over the last taps of every filter
PRE_ONSET = 4       # samples kept before the earliest onset
EQ_LO, EQ_HI = 100.0, 16000.0
EQ_ITERATIONS = 10
ORDER = 4
# Low end: below LOW_BELOW every response is a pure delay with unit gain (the head is small
# against the wavelength; the measurement's loudspeaker is unreliable there and turns the
# polarity): each ear takes its half of the interaural delay around the head centre's arrival,
# blended into the measurement up to LOW_ABOVE.
LOW_BELOW, LOW_ABOVE = 250.0, 900.0
LOW_GRID = 2048
LOW_WEIGHT = 20.0       # weight of the bins below LOW_BELOW in the 128-tap fit
LOW_PASSES = 3          # passes that flatten the diffuse field again after the blend

# Positional set: (elevation, azimuth step in degrees, pairs); azimuth i*step for i < pairs.
RINGS = [(-40, 360 / 56, 29), (-30, 6, 31), (-20, 5, 37), (-10, 5, 37), (0, 5, 37), (10, 5, 37),
         (20, 5, 37), (30, 6, 31), (32, 6, 31), (34, 6, 31), (36, 6, 31), (38, 6, 31),
         (40, 360 / 56, 29), (50, 8, 23), (60, 10, 19), (70, 15, 13), (80, 30, 7), (90, 360, 1)]
MEASURED_ELEVATIONS = (-40, -30, -20, -10, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90)


# ---------------------------------------------------------------------------------------------
# Spectral helpers

def third_octave_smooth(power, nfft=NFINE, fs=FS):
    """Power averaged over +-1/6 octave around every bin of an rfft grid (last axis)."""
    nb = power.shape[-1]
    f = np.arange(nb) * fs / nfft
    lo = np.searchsorted(f, f * 2 ** (-1 / 6), side="left")
    hi = np.searchsorted(f, f * 2 ** (1 / 6), side="right")
    lo[0], hi[0] = 0, 1
    c = np.concatenate([np.zeros(power.shape[:-1] + (1,)), np.cumsum(power, axis=-1)], axis=-1)
    return (c[..., hi] - c[..., lo]) / (hi - lo)


def minimum_phase(mag, nfft=NFINE):
    """Minimum-phase spectrum (rfft grid) with the given magnitude, by the folded cepstrum."""
    c = np.fft.irfft(np.log(mag), nfft)
    fold = np.zeros(nfft)
    fold[0] = c[0]
    fold[1:nfft // 2] = 2 * c[1:nfft // 2]
    fold[nfft // 2] = c[nfft // 2]
    return np.exp(np.fft.rfft(fold))


def fade_window(n=TAPS, fade=FADE):
    w = np.ones(n)
    w[n - fade:] = 0.5 * (1 + np.cos(np.pi * (np.arange(fade) + 1) / (fade + 1)))
    return w


def shift(x, delay, nfft=NFINE):
    """Band-limited (circular) delay of the last axis by `delay` samples, on an nfft grid."""
    k = np.arange(nfft // 2 + 1)
    ph = np.exp(-2j * np.pi * k * np.asarray(delay)[..., None] / nfft)
    return np.fft.irfft(np.fft.rfft(x, nfft) * ph, nfft)


def low_end(cut, centre, correction=None):
    """Ear pairs (..., 2, 128) with the physically right low end: below LOW_BELOW a pure delay
    with unit gain, at `centre` (the head centre's arrival, samples) plus half the pair's
    interaural delay (the difference of the ears' onsets) for the later ear and minus half for
    the earlier, blended into the measurement (magnitude and phase relative to that delay, on a
    log-frequency raised cosine) up to LOW_ABOVE; the measured part is multiplied by
    `correction` (magnitudes on the LOW_GRID rfft grid). Each response is the 128-tap
    least-squares fit of that target, its errors weighted relative to its own smoothed power so
    the far ear keeps its shape, the bins below LOW_BELOW weighted LOW_WEIGHT more."""
    shape = cut.shape
    assert shape[-2] == 2
    h = cut.reshape(-1, shape[-1])
    m = LOW_GRID
    f = np.arange(m // 2 + 1) * FS / m
    on = onset(h).reshape(-1, 2)
    half = 0.5 * (on[:, 0] - on[:, 1])
    tau = (centre + np.stack([half, -half], axis=1)).reshape(-1)
    delay = np.exp(-2j * np.pi * np.outer(tau, np.arange(m // 2 + 1)) / m)
    H = np.fft.rfft(h, m)
    R = H / delay
    x = np.clip(np.log(np.maximum(f, 1.0) / LOW_BELOW) / np.log(LOW_ABOVE / LOW_BELOW), 0.0, 1.0)
    w = 0.5 + 0.5 * np.cos(np.pi * x)                     # 1 below LOW_BELOW, 0 above LOW_ABOVE
    mag = np.abs(R) * (1.0 if correction is None else correction)
    target = np.exp((1 - w) * (np.log(mag + 1e-12) + 1j * np.unwrap(np.angle(R), axis=-1))) * delay
    fw = fade_window()
    E = np.exp(-2j * np.pi * np.outer(np.arange(m // 2 + 1), np.arange(TAPS)) / m) * fw
    Er = np.concatenate([E.real, E.imag])
    sm = third_octave_smooth(np.abs(H) ** 2, m)
    sm = sm / sm.mean(axis=-1, keepdims=True)
    weight = 1.0 / np.maximum(sm, 1e-3) + LOW_WEIGHT * (f < LOW_BELOW)
    weight[:, 0] *= 0.5
    out = np.empty_like(h)
    for i in range(len(h)):
        ww = np.concatenate([weight[i], weight[i]])
        t = np.concatenate([target[i].real, target[i].imag])
        g = Er.T @ (Er * ww[:, None])
        out[i] = np.linalg.solve(g + 1e-9 * np.trace(g) * np.eye(TAPS), Er.T @ (ww * t)) * fw
    return out.reshape(shape)


def onset(x, up=16, frac=0.2):
    """Fractional onset: first crossing of `frac` of the peak in a 16x band-limited upsampling."""
    y = np.abs(scipy.signal.resample_poly(x, up, 1, axis=-1))
    thr = frac * y.max(axis=-1, keepdims=True)
    return np.argmax(y >= thr, axis=-1) / up


# ---------------------------------------------------------------------------------------------
# Measurements

class Kemar:
    """Measured directions (SOFA frame: azimuth counter-clockwise from the front toward +y) and
    their 48 kHz responses, ear 0 = left."""

    def __init__(self, path=SOFA_PATH):
        with h5py.File(path, "r") as f:
            pos = np.array(f["SourcePosition"][:], dtype=np.float64)
            ir = np.array(f["Data.IR"][:], dtype=np.float64)
            assert float(f["Data.SamplingRate"][0]) == 44100.0
        self.az = np.round(pos[:, 0], 6) % 360.0
        self.el = pos[:, 1]
        self.ir = scipy.signal.resample_poly(ir, 160, 147, axis=-1)
        self.index = {}
        for i, (a, e) in enumerate(zip(self.az, self.el)):
            self.index[(int(e), round(a, 4))] = i
        self.weights = self._solid_angle_weights()

    def _solid_angle_weights(self):
        w = np.zeros(len(self.az))
        for e in MEASURED_ELEVATIONS:
            sel = self.el == e
            top = min(e + 5, 90)
            band = 2 * np.pi * (math.sin(math.radians(top)) - math.sin(math.radians(e - 5)))
            w[sel] = band / sel.sum()
        return w

    def find(self, elevation, azimuth):
        return self.index[(int(elevation), round(azimuth % 360.0, 4))]

    def ring(self, elevation):
        sel = np.nonzero(self.el == elevation)[0]
        return sel[np.argsort(self.az[sel])]


def diffuse_power(resp, weights, nfft=NFINE):
    """Solid-angle-weighted power over directions and both ears, on an rfft grid."""
    p = np.abs(np.fft.rfft(resp, nfft)) ** 2
    return np.einsum("d,dek->k", weights, p) / (2 * weights.sum())


class Equalised:
    """Diffuse-field equalised, trimmed, cut responses. The equaliser is one FIR of 128 taps
    common to all responses: the minimum-phase inverse of the smoothed diffuse-field response,
    projected by weighted least squares onto what survives the cut, then refined on the cut set
    itself. `full` holds the equalised responses before the cut (for interpolation), `cut`
    the 128-tap ones."""

    DESIGN_GRID = 2048
    LS_PHASE_BELOW = 1000.0   # below this the fit matches magnitudes only (phase left free)
    DAMPING = 0.5
    EQ_TAPS = 128
    RIDGE = 1e-3

    def __init__(self, kemar):
        self.kemar = kemar
        w = kemar.weights
        f = np.arange(NFINE // 2 + 1) * FS / NFINE
        self.freqs = f
        band = (f >= EQ_LO) & (f <= EQ_HI)
        # Common start: a few samples before the earliest onset over all responses.
        on = np.argmax(np.abs(kemar.ir) >= 0.1 * np.abs(kemar.ir).max(axis=-1, keepdims=True),
                       axis=-1)
        self.start = int(on.min()) - PRE_ONSET
        raw = kemar.ir.reshape(-1, kemar.ir.shape[-1])
        wd = np.repeat(w, 2)
        m = self.DESIGN_GRID
        fm = np.arange(m // 2 + 1) * FS / m
        # Equal weight per octave from 100 Hz to 16 kHz, little above, none below 90 Hz.
        v = 1.0 / np.clip(fm, EQ_LO, EQ_HI)
        v[fm > EQ_HI] *= 0.1
        v[fm < 0.9 * EQ_LO] = 0.0
        r = np.fft.irfft(v, m)
        lag = np.arange(TAPS)
        rv = r[(lag[:, None] - lag[None, :]) % m]
        fw = fade_window()
        # cut_d = A_d e: the faded 128-tap window of raw_d convolved with the equaliser e.
        idx = self.start + lag[:, None] - np.arange(self.EQ_TAPS)[None, :]
        a = np.where(idx >= 0, raw[:, np.clip(idx, 0, raw.shape[1] - 1)], 0.0) * fw[None, :, None]
        gram = np.einsum("dtj,dtk->jk", a * wd[:, None, None], np.matmul(rv[None], a))
        gram += self.RIDGE * np.trace(gram) / len(gram) * np.eye(len(gram))
        freq = np.fft.rfft(raw, NFINE)
        mag = self._hold(1 / np.sqrt(third_octave_smooth(diffuse_power(kemar.ir, w))))
        self.history = []
        cut = None
        lf = fm < self.LS_PHASE_BELOW
        for it in range(EQ_ITERATIONS):
            ideal = np.fft.irfft(freq * minimum_phase(mag), NFINE)[:, self.start:self.start + m]
            target = np.fft.rfft(ideal, m)
            if cut is not None:
                got = np.fft.rfft(cut, m)
                target[:, lf] = np.abs(target[:, lf]) * np.exp(1j * np.angle(got[:, lf]))
            rhs = np.einsum("d,dtj,dt->j", wd, a, np.fft.irfft(target * v, m)[:, :TAPS])
            e = np.linalg.solve(gram, rhs)
            cut = a @ e
            dfp = third_octave_smooth(diffuse_power(cut.reshape(kemar.ir.shape[:2] + (TAPS,)), w))
            self.history.append(float(np.max(np.abs(10 * np.log10(dfp[band])))))
            mag = self._hold(mag / dfp ** (0.5 * self.DAMPING))
        self.eq = e
        full = np.fft.irfft(freq * np.fft.rfft(e, NFINE), NFINE)[:, self.start:self.start + 1024]
        self.full = full.reshape(kemar.ir.shape[:2] + (1024,))
        # The low end, then the diffuse field flattened again above it (the blend moves it).
        cut = self.full[..., :TAPS] * fade_window()
        # The head centre's arrival: the onset of the frontal direction, where both ears meet it.
        self.centre = float(onset(cut[kemar.find(0, 0), 0]))
        self.low_correction = np.ones(LOW_GRID // 2 + 1)
        step = NFINE // LOW_GRID
        flo = LOW_BELOW
        for _ in range(LOW_PASSES):
            fixed = low_end(cut, self.centre, self.low_correction)
            dfp = third_octave_smooth(diffuse_power(fixed, w))[::step]
            fl = self.freqs[::step]
            c = np.where((fl >= flo) & (fl <= EQ_HI), dfp ** -0.5, 1.0)
            c[fl > EQ_HI] = c[np.searchsorted(fl, EQ_HI, side="right") - 1]
            self.low_correction = self.low_correction * c
        self.cut = self.finish(self.full)
        dfp = third_octave_smooth(diffuse_power(self.cut, w))
        dev = 10 * np.log10(dfp[band])
        self.flatness = (float(dev.min()), float(dev.max()))

    def _hold(self, mag):
        f = self.freqs
        m = mag.copy()
        lo = np.searchsorted(f, EQ_LO)
        hi = np.searchsorted(f, EQ_HI, side="right") - 1
        m[:lo] = m[lo]
        m[hi + 1:] = m[hi]
        return m

    @staticmethod
    def raw_cut(full):
        """The cut without the low end."""
        return full[..., :TAPS] * fade_window()

    def finish(self, full):
        """The cut that every table entry gets, with its low end."""
        return low_end(full[..., :TAPS] * fade_window(), self.centre, self.low_correction)


# ---------------------------------------------------------------------------------------------
# Positional set

def aligned_mix(responses, weights):
    """Mix responses with each one's onset removed before and the mixed onset restored after."""
    responses = np.asarray(responses)
    t = onset(responses[..., :256])
    aligned = shift(responses, -t, 2048)
    w = np.asarray(weights)
    mix = np.tensordot(w, aligned, axes=(0, 0))
    return shift(mix, float(np.dot(w, t)), 2048)[..., :responses.shape[-1]]


def plain_mix(responses, weights):
    return np.tensordot(np.asarray(weights), np.asarray(responses), axes=(0, 0))


def ring_response(eq, elevation, azimuth, mix=aligned_mix):
    """Full-length left-ear response at SOFA azimuth `azimuth` on a measured ring; between
    measured azimuths, the onset-aligned mix of the two neighbours."""
    k = eq.kemar
    idx = k.ring(elevation)
    step = 360.0 / len(idx)
    pos = (azimuth % 360.0) / step
    i0 = int(math.floor(pos + 1e-9))
    frac = pos - i0
    if frac < 1e-9:
        return eq.full[idx[i0 % len(idx)], 0]
    a = eq.full[idx[i0 % len(idx)], 0]
    b = eq.full[idx[(i0 + 1) % len(idx)], 0]
    return mix([a, b], [1 - frac, frac])


def between_rings(eq, e_lo, e_hi, elevation, azimuth, mix=aligned_mix):
    """Left-ear response at an unmeasured elevation between two measured rings."""
    w_hi = (elevation - e_lo) / (e_hi - e_lo)
    lo = ring_response(eq, e_lo, azimuth, mix)
    hi = ring_response(eq, e_hi, azimuth, mix)
    return mix([lo, hi], [1 - w_hi, w_hi])


def positional_set(eq):
    """Pairs (P far ear, Q near ear) in row order, for sources on the right at azimuth a
    (SOFA azimuth 360 - a); by the mirror symmetry Q is the left ear at SOFA azimuth a and P
    the left ear at SOFA azimuth 360 - a."""
    pairs = []
    meta = []
    for elevation, step, count in RINGS:
        for i in range(count):
            a = i * step
            if elevation in MEASURED_ELEVATIONS:
                q = eq.cut[eq.kemar.find(elevation, a), 0]
                p = eq.cut[eq.kemar.find(elevation, 360.0 - a), 0]
            else:
                # The left ear at a and at 360 - a: the two ears of the direction at a.
                q, p = eq.finish(np.stack([between_rings(eq, 30, 40, elevation, a),
                                           between_rings(eq, 30, 40, elevation, 360.0 - a)]))
            if i == 0 or abs(a - 180.0) < 1e-6 or elevation == 90:
                p = q.copy()   # both ears of the median plane are the same response
            pairs.append((p, q))
            meta.append((elevation, a))
    return np.array(pairs), meta


def interpolation_check(eq):
    """Rebuilds measured rings from their neighbours 20 degrees apart, plain and aligned:
    log-spectral distance (dB, 1/3-octave, 100 Hz .. 16 kHz) against the measured ring."""
    from metrics import band_powers
    out = []
    for target, lo, hi in ((10, 0, 20), (20, 10, 30), (30, 20, 40)):
        step = 360.0 / len(eq.kemar.ring(target))
        azs = [i * step for i in range(len(eq.kemar.ring(target)))]
        ref = np.array([eq.raw_cut(eq.full[eq.kemar.find(target, a), 0]) for a in azs])
        res = {}
        for name, mix in (("plain", plain_mix), ("aligned", aligned_mix)):
            got = np.array([eq.raw_cut(between_rings(eq, lo, hi, target, a, mix)) for a in azs])
            d = 10 * np.log10(band_powers(got) / band_powers(ref))
            res[name] = float(np.mean(np.sqrt(np.mean(d ** 2, axis=-1))))
        out.append((target, lo, hi, res["plain"], res["aligned"]))
    return out


# ---------------------------------------------------------------------------------------------
# Spherical harmonics (real, SN3D, ACN, no Condon-Shortley phase)

def sh_sn3d(order, azimuth_deg, elevation_deg):
    az = np.radians(np.asarray(azimuth_deg, dtype=np.float64))
    el = np.radians(np.asarray(elevation_deg, dtype=np.float64))
    x = np.sin(el)
    out = np.zeros(az.shape + ((order + 1) ** 2,))
    for n in range(order + 1):
        for m in range(-n, n + 1):
            am = abs(m)
            norm = math.sqrt((2 - (am == 0)) * math.factorial(n - am) / math.factorial(n + am))
            leg = scipy.special.lpmv(am, n, x) * (-1) ** am
            trig = np.cos(am * az) if m >= 0 else np.sin(am * az)
            out[..., n * n + n + m] = norm * leg * trig
    return out


def degree_of(c):
    return int(math.isqrt(c))


def sh_fit(eq, order, magls, bulk_delay, reg, cutoff, nfit=512, inner=1, rel=0.0, smooth=False,
           debias=0):
    """Left-ear spherical-harmonic filters (channels, taps) fitted over all measured directions
    with solid-angle weights: least squares, or (magls) least squares below `cutoff` and
    magnitude-only above, starting from the phase of the previous bin's fit and refined `inner`
    times. `reg` * n(n+1) regularises degree n (channel 0 is free); `rel` divides each
    direction's weight by its 1/3-octave power to that exponent, so quiet (far-ear) responses
    count more and the fit comes closer to a log-spectral one; `smooth` fits 1/3-octave
    smoothed magnitudes; `debias` passes of a common correction take out the mean dB error."""
    k = eq.kemar
    Y = sh_sn3d(order, k.az, k.el)
    w = k.weights / k.weights.sum()
    nch = Y.shape[1]
    deg = np.array([degree_of(c) for c in range(nch)])
    R = np.diag(reg * deg * (deg + 1.0))
    bins = np.arange(nfit // 2 + 1)
    H = np.fft.rfft(eq.cut[:, 0], nfit) * np.exp(2j * np.pi * bins * bulk_delay / nfit)
    f = bins * FS / nfit
    if rel:
        sm = third_octave_smooth(np.abs(H) ** 2, nfit)
        sm = sm / (w @ sm)
    target_mag = np.abs(H)
    if smooth:
        target_mag = np.sqrt(third_octave_smooth(np.abs(H) ** 2, nfit))
    X = np.zeros((nch, len(bins)), dtype=complex)
    A = Y.T @ (w[:, None] * Y) + R
    G0 = np.linalg.solve(A, (Y * w[:, None]).T)      # (channels, directions)
    for b in range(len(bins)):
        if rel:
            wb = w / sm[:, b] ** rel
            wb = wb / wb.sum()
            G = np.linalg.solve(Y.T @ (wb[:, None] * Y) + R, (Y * wb[:, None]).T)
        else:
            G = G0
        if not magls or f[b] < cutoff:
            X[:, b] = G @ H[:, b]
        else:
            x = X[:, b - 1]
            for _ in range(inner):
                phase = np.angle(Y @ x)
                x = G @ (target_mag[:, b] * np.exp(1j * phase))
            X[:, b] = x
    X[:, 0] = X[:, 0].real
    X[:, -1] = X[:, -1].real
    X *= np.exp(-2j * np.pi * bins * bulk_delay / nfit)
    h = np.fft.irfft(X, nfit)[:, :TAPS] * fade_window()
    ref_p = third_octave_smooth(np.abs(np.fft.rfft(eq.cut, nfit)) ** 2, nfit)
    for _ in range(debias):
        # One common correction (a diffuse-field match): the mean dB error over directions
        # and ears, per smoothed bin, is taken out of every channel.
        r = render_sh(h, order, k.az, k.el)
        got_p = third_octave_smooth(np.abs(np.fft.rfft(r, nfit)) ** 2, nfit)
        err = np.einsum("d,dek->k", w, np.log(got_p / ref_p)) / 2
        c = np.exp(-0.5 * err)
        h = np.fft.irfft(np.fft.rfft(h, nfit) * c, nfit)[:, :TAPS] * fade_window()
    return h


def mirror_sign(nch):
    """+1 for channels symmetric between the ears (m >= 0), -1 for the antisymmetric ones."""
    s = np.ones(nch)
    for c in range(nch):
        n = degree_of(c)
        if c - n * n - n < 0:
            s[c] = -1
    return s


def render_sh(filters_left, order, az, el):
    """Both ears' responses (directions, 2, taps) of plane waves rendered through left-ear
    filters and their mirror."""
    Y = sh_sn3d(order, az, el)
    nch = (order + 1) ** 2
    left = Y @ filters_left[:nch]
    right = Y @ (filters_left[:nch] * mirror_sign(nch)[:, None])
    return np.stack([left, right], axis=1)


def log_band_refine(h, eq, order, iterations, lf_weight, lf_cutoff=1500.0, ridge=1e-6,
                    diffuse_weight=0.0):
    """Levenberg-Marquardt refinement of left-ear filters h (channels, taps) on the squared dB
    errors of 1/3-octave band powers (100 Hz .. 16 kHz) over all measured directions, keeping
    the complex least-squares error below `lf_cutoff` as a penalty (interaural time) and, with
    `diffuse_weight`, the dB errors of the diffuse field's band powers (the set's timbre). The
    normal equations use the Kronecker structure of the Jacobian (direction gains times a
    time-domain kernel per band); a step is taken only if it lowers the cost."""
    from metrics import NFFT, _BANDS
    k = eq.kemar
    Y = sh_sn3d(order, k.az, k.el)
    w = k.weights / k.weights.sum()
    nch, taps = h.shape
    bins = np.nonzero(_BANDS.sum(axis=0) > 0)[0]
    A = _BANDS[:, bins]                                  # (bands, bins)
    om = 2 * np.pi * bins / NFFT
    E = np.exp(1j * np.outer(om, np.arange(taps)))       # e^{+jwt}
    ref = np.fft.rfft(eq.cut[:, 0], NFFT)
    ref_db = 10 * np.log10(np.abs(ref[:, bins]) ** 2 @ A.T)
    lf = np.arange(NFFT // 2 + 1)[np.arange(NFFT // 2 + 1) * FS / NFFT < lf_cutoff]
    Elf = np.exp(-1j * np.outer(2 * np.pi * lf / NFFT, np.arange(taps)))   # (lf, taps)
    ref_lf = ref[:, lf]
    C = (Elf.conj().T @ Elf).real                        # sum_k cos(w (t - t'))
    YWY = Y.T @ (w[:, None] * Y)
    kappa = 10 / np.log(10)
    ref_all = np.fft.rfft(eq.cut, NFFT)
    ref_diffuse_db = 10 * np.log10(0.5 * (w @ (np.abs(ref_all[:, 0, bins]) ** 2 + np.abs(ref_all[:, 1, bins]) ** 2)) @ A.T)

    def spectra(hh):
        return Y @ (hh @ E.conj().T)                      # (dirs, bins)

    def cost(hh):
        S = spectra(hh)
        B = np.abs(S) ** 2 @ A.T
        r = 10 * np.log10(B) - ref_db
        Slf = Y @ (hh @ Elf.T)
        lf_err = np.sum(np.abs(Slf - ref_lf) ** 2, axis=1)
        rd = 10 * np.log10(w @ B) - ref_diffuse_db
        return float(w @ np.sum(r ** 2, axis=1) + lf_weight * (w @ lf_err) + diffuse_weight * np.sum(rd ** 2))

    mu = 1e-3
    cur = cost(h)
    for _ in range(iterations):
        S = spectra(h)
        B = np.abs(S) ** 2 @ A.T                          # (dirs, bands)
        r = 10 * np.log10(B) - ref_db
        # dB/dh_c[t] = Y_dc G_db(t), G_db(t) = 2 sum_k A_bk Re(conj(S_dk) e^{-jwt})
        G = np.empty((len(w), len(A), taps))
        for b in range(len(A)):
            sel = np.nonzero(A[b])[0]
            G[:, b] = 2 * ((S[:, sel].conj() * A[b, sel]) @ E[sel].conj()).real
        c = kappa / B                                     # d(dB)/dB
        cg = c[:, :, None] * G                            # (dirs, bands, taps)
        M = np.einsum("dbt,dbs->dts", cg * w[:, None, None], cg)
        YY = (Y[:, :, None] * Y[:, None, :]).reshape(len(w), -1)
        JTJ = (YY.T @ M.reshape(len(w), -1)).reshape(nch, nch, taps, taps)
        JTJ = JTJ.transpose(0, 2, 1, 3).reshape(nch * taps, nch * taps)
        grad = np.einsum("db,dc,dbt->ct", w[:, None] * r, Y, cg).reshape(-1)
        if diffuse_weight:
            D = w @ B
            Jd = (kappa / D)[:, None, None] * np.einsum("d,dc,dbt->bct", w, Y, G)
            Jd = Jd.reshape(len(A), -1)
            rd = 10 * np.log10(D) - ref_diffuse_db
            JTJ += diffuse_weight * (Jd.T @ Jd)
            grad += diffuse_weight * (Jd.T @ rd)
        Slf = Y @ (h @ Elf.T)
        JTJ += lf_weight * np.kron(YWY, C)
        grad += lf_weight * (((Y * w[:, None]).T @ (Slf - ref_lf).conj()) @ Elf).real.reshape(-1)
        JTJ += ridge * np.trace(JTJ) / len(JTJ) * np.eye(len(JTJ))
        diag = np.diag(JTJ).copy()
        for _ in range(6):
            step = np.linalg.solve(JTJ + mu * np.diag(diag), -grad)
            cand = h + step.reshape(nch, taps)
            new = cost(cand)
            if new < cur:
                h, cur, mu = cand, new, mu * 0.3
                break
            mu *= 10
    return h
