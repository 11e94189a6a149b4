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
    if plot_dir:
        plots(pathlib.Path(plot_dir), k, ref, amb_q, gain, results, mat, q_left)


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
