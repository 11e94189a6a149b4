"""Accuracy report and figures of the generated filter sets (run by generate.py --report)."""
import pathlib

import numpy as np

import kemar
import metrics

LIMITS = {"lsd": 0.8, "ild_mean": 0.6, "itd_mean": 10.0, "itd_max": 40.0}


def _row(name, m):
    return (f"| {name} | {m['lsd']:.2f} | {m['ild_mean']:.2f} | {m['ild_max']:.2f} | "
            f"{m['itd_mean']:.1f} | {m['itd_max']:.1f} |")


def matrix_render(k, gain):
    ml, mr = metrics.stereo_matrix()
    Y = kemar.sh_sn3d(4, k.az, k.el)
    out = np.zeros((len(k.az), 2, kemar.TAPS))
    out[:, 0, 0] = Y @ ml / gain
    out[:, 1, 0] = Y @ mr / gain
    return out


def run(k, eq, pairs, amb_left, magls, gain, gain_db, pos_q, amb_q, plot_dir, fit, order_sets=None,
        orders_q=None):
    import generate
    ref = eq.cut
    w = k.weights
    print(f"common start: sample {eq.start} of the 48 kHz responses")
    print("equaliser refinement, worst deviation per pass (dB):",
          " ".join(f"{x:.2f}" for x in eq.history))
    print(f"diffuse field of the cut set, 100 Hz .. 16 kHz: {eq.flatness[0]:+.2f} .. "
          f"{eq.flatness[1]:+.2f} dB")
    print("ring interpolation check (LSD dB against the measured ring, plain / onset-aligned):")
    for target, lo, hi, plain, aligned in kemar.interpolation_check(eq):
        print(f"  {target} from {lo} and {hi}: {plain:.2f} / {aligned:.2f}")
    nat = np.abs(np.fft.rfft(pairs, kemar.NDFT)).max()
    print(f"positional set: natural peak {nat:.3f}, stored peak {nat * generate.POSITIONAL_GAIN:.3f}"
          f" (max |value| {np.abs(pos_q).max() / 2**29:.3f})")
    amb_peak = np.abs(amb_q).max() / 2 ** 29
    print(f"ambisonic set: gain {gain_db:+.2f} dB ({gain:.5f}), max |value| {amb_peak:.3f}, "
          f"headroom {20 * np.log10(4 / amb_peak):.1f} dB")

    # Quantisation: the stored values against the double ones, in LSB.
    H = np.fft.rfft(amb_left * gain, kemar.NDFT)
    exact = np.stack([H[:, :128].real, H[:, :128].imag], axis=-1)
    exact[:, 0, 1] = H[:, 128].real
    err = np.abs(amb_q[:, 0].reshape(25, 128, 2) - exact * 2.0 ** 29).max()
    stored_t, tail = generate.from_q29(amb_q[:, 0])
    print(f"Q29 rounding: at most {err:.3f} LSB per value; the stored spectra's taps beyond 127 "
          f"at most {np.abs(tail).max() * 2**29:.3f} LSB")

    ml, mr = metrics.stereo_matrix()
    right = amb_left * kemar.mirror_sign(25)[:, None]
    q_left = stored_t / gain
    q_right = generate.from_q29(amb_q[:, 1])[0] / gain
    lb = metrics.diffuse_level_db(stored_t, generate.from_q29(amb_q[:, 1])[0])
    lm = metrics.matrix_diffuse_level_db(ml, mr)
    print(f"diffuse-field level: binaural (Q29) {lb:.2f} dB, stereo matrix {lm:.2f} dB, "
          f"difference {lb - lm:+.2f} dB; equalised responses 0 dB, "
          f"set before gain {metrics.diffuse_level_db(amb_left, right):.2f} dB")

    magls_left = magls
    results = {("refined", 4): metrics.accuracy(kemar.render_sh(amb_left, 4, k.az, k.el), ref, w)}
    for order in (1, 2, 3, 4):
        cut = fit["cutoff"] * order / 4
        f = dict(fit, cutoff=cut)
        for name, magls in (("LS", False), ("MagLS", True)):
            if magls and order == 4:
                h = magls_left
            else:
                h = kemar.sh_fit(eq, order, magls, **f)
            results[(name, order)] = metrics.accuracy(kemar.render_sh(h, order, k.az, k.el),
                                                      ref, w)
    q29 = metrics.accuracy(kemar.render_sh(q_left, 4, k.az, k.el), ref, w)
    # The stored right ear is the exact mirror; check the render uses it as stored.
    assert np.array_equal(q_right, q_left * kemar.mirror_sign(25)[:, None])
    mat = metrics.accuracy(matrix_render(k, gain), ref, w)
    print()
    print("| rendering | LSD dB | ILD err mean dB | ILD err max dB | ITD err mean us | "
          "ITD err max us |")
    print("|---|---|---|---|---|---|")
    print(_row("order 4, refined MagLS, Q29 table (committed)", q29))
    print(_row("order 4, refined MagLS, double", results[("refined", 4)]))
    for order in (4, 3, 2, 1):
        print(_row(f"MagLS order {order}, double", results[("MagLS", order)]))
    for order in (4, 3, 2, 1):
        print(_row(f"LS order {order}, double", results[("LS", order)]))
    print(_row("stereo matrix", mat))
    print()
    per_order = None
    if order_sets is not None:
        per_order = per_order_report(k, ref, q_left, order_sets, orders_q)
    low_end_report(k, eq, pos_q, q_left, order_sets, orders_q)
    if plot_dir:
        plots(pathlib.Path(plot_dir), k, ref, amb_q, gain, results, mat, q_left)
        if per_order is not None:
            plot_per_order(pathlib.Path(plot_dir), per_order)


def _octaves(levels):
    """Mean power in dB of 1/3-octave band levels over the octaves 1-2, 2-4, 4-8, 8-16 kHz."""
    c = metrics.BAND_CENTRES
    out = []
    for lo in (1000, 2000, 4000, 8000):
        sel = (c >= lo * 0.99) & (c < 2 * lo * 0.99)
        out.append(10 * np.log10(np.mean(10 ** (levels[sel] / 10))))
    return np.array(out)


def _diffuse_bands(left, nch):
    deg = np.floor(np.sqrt(np.arange(nch)))
    share = 1 / (2 * deg + 1)
    return 10 * np.log10(share @ metrics.band_powers(left[:nch]))


def per_order_report(k, ref, q_left4, order_sets, orders_q):
    """Each order rendered through its own set and through the first channels of the order-4
    set, both from the Q29 tables at their documented gains."""
    import generate
    w = k.weights
    out = {}
    lv4 = _diffuse_bands(q_left4, 25)
    print("| order | set | LSD dB | ILD err mean dB | ILD err max dB | ITD err mean us | ITD err max us |"
          " diffuse field vs order 4, octaves 1/2/4/8 kHz, dB |")
    print("|---|---|---|---|---|---|---|---|")
    for n in (1, 2, 3, 4):
        nch = (n + 1) ** 2
        rows = []
        if n < 4:
            gain_n = order_sets[n][1]
            own = generate.from_q29(orders_q[n][:, 0])[0] / gain_n
            rows.append(("order-4 set, first channels", q_left4[:nch]))
            rows.append(("made for the order (committed)", own))
        else:
            rows.append(("order-4 set (committed)", q_left4))
        res = []
        for name, h in rows:
            m = metrics.accuracy(kemar.render_sh(h, n, k.az, k.el), ref, w)
            octs = _octaves(_diffuse_bands(h, nch)) - _octaves(lv4)
            m["octaves"] = octs
            res.append((name, m))
            print(f"| {n} | {name} | {m['lsd']:.2f} | {m['ild_mean']:.2f} | {m['ild_max']:.2f} | "
                  f"{m['itd_mean']:.1f} | {m['itd_max']:.1f} | " + " / ".join(f"{o:+.1f}" for o in octs) + " |")
        out[n] = res
    print()
    return out


def low_end_report(k, eq, pos_q, q_left4, order_sets, orders_q):
    """The low end of the stored sets: DC gains and the phase at 100 Hz against each
    response's onset delay."""
    import generate
    pos = generate.from_q29(pos_q)[0] / generate.POSITIONAL_GAIN
    dc = pos.sum(axis=-1)
    print(f"low end: positional set DC gain {dc.min():.3f} .. {dc.max():.3f}; ", end="")
    n = 8192
    b = int(round(100 * n / kemar.FS))
    tau = kemar.onset(pos.reshape(-1, kemar.TAPS)).reshape(pos.shape[:-1])
    ph = np.angle(np.fft.rfft(pos, n)[..., b] * np.exp(2j * np.pi * b * tau / n), deg=True)
    print(f"phase at 100 Hz against the onset delay {ph.min():+.1f} .. {ph.max():+.1f} degrees")
    sets = [(4, q_left4)]
    if order_sets is not None:
        sets += [(m, generate.from_q29(orders_q[m][:, 0])[0] / order_sets[m][1]) for m in (1, 2, 3)]
    for m, h in sets:
        r = kemar.render_sh(h, m, k.az, k.el).sum(axis=-1)
        print(f"  order-{m} set: plane-wave DC gain {r.min():.3f} .. {r.max():.3f}")
    print()


def plots(out, k, ref, amb_q, gain, results, mat, q_left):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    plt.rcParams.update({"svg.hashsalt": "ambifix", "font.size": 9})
    out.mkdir(parents=True, exist_ok=True)
    meta = {"Software": None}

    # (a) magnitude responses of the 25 filters (left ear, as stored).
    import generate
    h = generate.from_q29(amb_q[:, 0])[0]
    H = np.fft.rfft(h, metrics.NFFT)
    f = np.arange(H.shape[1]) * metrics.FS / metrics.NFFT
    fig, axes = plt.subplots(1, 5, figsize=(14, 3.4), sharey=True)
    for n in range(5):
        ax = axes[n]
        for m in range(-n, n + 1):
            c = n * n + n + m
            ax.semilogx(f[1:], 20 * np.log10(np.abs(H[c, 1:]) + 1e-9), lw=0.9, label=f"{c}")
        ax.set_title(f"degree {n}")
        ax.set_xlim(50, 24000)
        ax.set_ylim(-50, 10)
        ax.grid(True, which="both", alpha=0.3)
        ax.set_xlabel("Hz")
        ax.legend(fontsize=6, ncol=3, title="ACN", title_fontsize=6)
    axes[0].set_ylabel("magnitude, dB (as stored)")
    fig.suptitle("Ambisonic set: left-ear filters of the 25 channels")
    fig.tight_layout()
    fig.savefig(out / "hrtf_amb_filters.png", dpi=100, metadata=meta)
    plt.close(fig)

    # (b) accuracy by order, LS and MagLS against the stereo matrix.
    keys = [("lsd", "log-spectral distance, dB"), ("ild_mean", "ILD error (mean), dB"),
            ("itd_mean", "ITD error (mean), us"), ("itd_max", "ITD error (worst), us")]
    fig, axes = plt.subplots(1, 4, figsize=(14, 3.4))
    orders = [1, 2, 3, 4]
    for ax, (key, label) in zip(axes, keys):
        ax.plot(orders, [results[("LS", o)][key] for o in orders], "o-", label="least squares")
        ax.plot(orders, [results[("MagLS", o)][key] for o in orders], "s-", label="MagLS")
        ax.plot([4], [results[("refined", 4)][key]], "D", color="C3", label="committed set")
        ax.axhline(mat[key], color="k", ls="--", lw=1, label="stereo matrix")
        if key in LIMITS:
            ax.axhline(LIMITS[key], color="r", ls=":", lw=1, label="target")
        ax.set_xticks(orders)
        ax.set_xlabel("ambisonic order")
        ax.set_title(label)
        ax.set_ylim(bottom=0)
        ax.grid(True, alpha=0.3)
    axes[0].legend(fontsize=7)
    fig.suptitle("Accuracy over the 710 measured directions (solid-angle weighted)")
    fig.tight_layout()
    fig.savefig(out / "hrtf_accuracy_by_order.png", dpi=100, metadata=meta)
    plt.close(fig)

    # (c) ILD and ITD against azimuth at elevation 0.
    ring = k.ring(0)
    az = k.az[ring]
    amb = kemar.render_sh(q_left, 4, k.az[ring], k.el[ring])
    mr = matrix_render(k, gain)[ring]
    fig, axes = plt.subplots(1, 2, figsize=(12, 3.6))
    for resp, name, style in ((ref[ring], "measured (equalised, 128 taps)", "k-"),
                              (amb, "ambisonic set (order 4, Q29)", "C1-"),
                              (mr, "stereo matrix", "C2--")):
        axes[0].plot(az, metrics.ild(resp), style, label=name)
        axes[1].plot(az, metrics.itd(resp) * 1e6, style, label=name)
    axes[0].set_ylabel("ILD (left over right), dB")
    axes[1].set_ylabel("ITD (right ear later), us")
    for ax in axes:
        ax.set_xlabel("azimuth, degrees (counter-clockwise from the front, 90 = left)")
        ax.set_xlim(0, 360)
        ax.set_xticks(range(0, 361, 45))
        ax.grid(True, alpha=0.3)
    axes[0].legend(fontsize=8)
    fig.suptitle("Interaural cues at elevation 0")
    fig.tight_layout()
    fig.savefig(out / "hrtf_interaural_cues.png", dpi=100, metadata=meta)
    plt.close(fig)


def plot_per_order(out, per_order):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    plt.rcParams.update({"font.size": 9})
    meta = {"Software": None}
    keys = [("lsd", "log-spectral distance, dB"), ("ild_mean", "ILD error (mean), dB"),
            ("itd_mean", "ITD error (mean), us")]
    goals = {"lsd": {1: 2.0, 2: 1.4, 3: 1.0}, "ild_mean": {1: 0.8, 2: 0.5, 3: 0.35},
             "itd_mean": {1: 120, 2: 50, 3: 20}}
    fig, axes = plt.subplots(1, 4, figsize=(15, 3.6))
    orders = [1, 2, 3, 4]
    x = np.arange(4)
    for ax, (key, label) in zip(axes, keys):
        trunc = [per_order[n][0][1][key] for n in orders]
        own = [per_order[n][-1][1][key] for n in orders]
        ax.bar(x - 0.2, trunc, 0.4, label="order-4 set, first channels (default)", color="C7")
        ax.bar(x + 0.2, own, 0.4, label="set made for the order", color="C0")
        for i, n in enumerate(orders[:3]):
            ax.plot([i - 0.4, i + 0.4], [goals[key][n]] * 2, "r:", lw=1.2, label="goal" if i == 0 else None)
        ax.set_xticks(x, [str(n) for n in orders])
        ax.set_xlabel("ambisonic order")
        ax.set_title(label)
        ax.grid(True, axis="y", alpha=0.3)
    axes[0].legend(fontsize=7)
    ax = axes[3]
    octs = ["1k", "2k", "4k", "8k"]
    for n, style in zip((1, 2, 3), ("C0", "C1", "C2")):
        ax.plot(octs, per_order[n][0][1]["octaves"], "--", color=style, label=f"order {n}, order-4 set")
        ax.plot(octs, per_order[n][-1][1]["octaves"], "o-", color=style, label=f"order {n}, own set")
    ax.axhspan(-1, 1, color="g", alpha=0.08)
    ax.axhline(0, color="k", lw=0.8)
    ax.set_title("diffuse field against order 4, dB")
    ax.set_xlabel("octave from")
    ax.grid(True, alpha=0.3)
    ax.legend(fontsize=6)
    fig.suptitle("Each order through the set made for it, against the first channels of the order-4 set "
                 "(710 measured directions, solid-angle weighted)")
    fig.tight_layout()
    fig.savefig(out / "hrtf_accuracy_per_order.png", dpi=100, metadata=meta)
    plt.close(fig)
