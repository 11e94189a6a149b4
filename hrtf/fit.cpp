#include "fit.h"

#include "hrtf/harmonics.h"

#include <cmath>

namespace ambifix::hrtf::detail {

namespace {

int degree_of(int c) { return static_cast<int>(std::floor(std::sqrt(static_cast<double>(c)) + 1e-9)); }

std::vector<double> normalised(const std::vector<double> &w) {
  double s = 0;
  for (double v : w) s += v;
  std::vector<double> out(w);
  for (auto &v : out) v /= s;
  return out;
}

// The left-ear rows of the prepared cut (one per direction).
Rows left_ears(const Rows &cut) {
  Rows out(cut.rows() / 2, cut.cols());
  for (Eigen::Index d = 0; d < out.rows(); ++d) out.row(d) = cut.row(2 * d);
  return out;
}

}  // namespace

double mirror_sign(int c) { return ambifix::hrtf::mirror_sign(c); }

Rows sn3d(int order, const std::vector<double> &az_deg, const std::vector<double> &el_deg) {
  const int nch = (order + 1) * (order + 1);
  Rows Y(static_cast<Eigen::Index>(az_deg.size()), nch);
  for (size_t d = 0; d < az_deg.size(); ++d) {
    const auto y = sn3d_harmonics(order, az_deg[d] * kPi / 180, el_deg[d] * kPi / 180);
    for (int c = 0; c < nch; ++c) Y(static_cast<Eigen::Index>(d), c) = y[static_cast<size_t>(c)];
  }
  return Y;
}

// ---- magnitude least squares ------------------------------------------------------------------

Rows magls_fit(const Prepared &p, int order, const FitParams &f) {
  const Grid &g = p.grid;
  const Rows Y = sn3d(order, g.az, g.el);
  const std::vector<double> w = normalised(g.weight);
  const Eigen::Index D = Y.rows(), nch = Y.cols();
  const int nfit = f.nfit, nb = nfit / 2 + 1;
  const Fft fft(nfit);
  const auto &fw = fade_window();
  Eigen::VectorXd reg(nch);
  for (int c = 0; c < nch; ++c) {
    const int n = degree_of(c);
    reg[c] = f.reg * n * (n + 1.0);
  }
  // Spectra of the left ears with the bulk delay taken out: (directions, bins).
  Eigen::MatrixXcd H(D, nb);
  std::vector<cplx> X(nb);
  for (Eigen::Index d = 0; d < D; ++d) {
    fft.forward(p.cut.row(2 * d).data(), kTaps, X.data());
    for (int k = 0; k < nb; ++k) H(d, k) = X[k] * std::polar(1.0, 2 * kPi * k * f.bulk_delay / nfit);
  }
  Rows sm(D, nb);
  if (f.rel != 0) {
    std::vector<double> pw(nb);
    for (Eigen::Index d = 0; d < D; ++d) {
      for (int k = 0; k < nb; ++k) pw[k] = std::norm(H(d, k));
      third_octave_smooth(pw.data(), nfit, &sm(d, 0));
    }
    for (int k = 0; k < nb; ++k) {
      double s = 0;
      for (Eigen::Index d = 0; d < D; ++d) s += w[static_cast<size_t>(d)] * sm(d, k);
      sm.col(k) /= s;
    }
  }
  Eigen::MatrixXcd Xc(nch, nb);
  Eigen::VectorXd wb(D);
  Eigen::MatrixXd A(nch, nch);
  Eigen::LLT<Eigen::MatrixXd> llt;
  auto factor = [&](int k) {
    for (Eigen::Index d = 0; d < D; ++d)
      wb[d] = f.rel != 0 ? w[static_cast<size_t>(d)] / std::pow(sm(d, k), f.rel) : w[static_cast<size_t>(d)];
    wb /= wb.sum();
    A = Y.transpose() * wb.asDiagonal() * Y;
    A.diagonal() += reg;
    llt.compute(A);
  };
  for (int k = 0; k < nb; ++k) {
    factor(k);
    const double fk = k * kFs / nfit;
    if (fk < f.cutoff) {
      const Eigen::VectorXcd rhs = Y.transpose() * (wb.asDiagonal() * H.col(k));
      Xc.col(k) = llt.solve(rhs);
    } else {
      Eigen::VectorXcd x = Xc.col(k - 1);
      for (int i = 0; i < f.inner; ++i) {
        const Eigen::VectorXcd s = Y * x;
        Eigen::VectorXcd t(D);
        for (Eigen::Index d = 0; d < D; ++d) t[d] = std::abs(H(d, k)) * std::exp(cplx(0, std::arg(s[d]))) * wb[d];
        x = llt.solve(Y.transpose() * t);
      }
      Xc.col(k) = x;
    }
  }
  Xc.col(0) = Xc.col(0).real().cast<cplx>();
  Xc.col(nb - 1) = Xc.col(nb - 1).real().cast<cplx>();
  Rows h(nch, kTaps);
  std::vector<double> t(nfit);
  for (Eigen::Index c = 0; c < nch; ++c) {
    for (int k = 0; k < nb; ++k) X[k] = Xc(c, k) * std::polar(1.0, -2 * kPi * k * f.bulk_delay / nfit);
    fft.inverse(X.data(), t.data());
    for (int i = 0; i < kTaps; ++i) h(c, i) = t[i] * fw[i];
  }
  // A common correction (a diffuse-field match): the mean dB error over directions and ears,
  // per smoothed bin, taken out of every channel.
  if (f.debias > 0) {
    Rows ref_p(2 * D, nb);
    std::vector<double> pw(nb);
    for (Eigen::Index r = 0; r < 2 * D; ++r) {
      fft.forward(p.cut.row(r).data(), kTaps, X.data());
      for (int k = 0; k < nb; ++k) pw[k] = std::norm(X[k]);
      third_octave_smooth(pw.data(), nfit, &ref_p(r, 0));
    }
    Eigen::VectorXd sign(nch);
    for (int c = 0; c < nch; ++c) sign[c] = mirror_sign(c);
    for (int pass = 0; pass < f.debias; ++pass) {
      const Rows left = Y * h;
      const Rows right = Y * (sign.asDiagonal() * h);
      std::vector<double> err(nb, 0.0), got(nb);
      for (Eigen::Index d = 0; d < D; ++d)
        for (int e = 0; e < 2; ++e) {
          fft.forward((e == 0 ? left : right).row(d).data(), kTaps, X.data());
          for (int k = 0; k < nb; ++k) pw[k] = std::norm(X[k]);
          third_octave_smooth(pw.data(), nfit, got.data());
          for (int k = 0; k < nb; ++k) err[k] += w[static_cast<size_t>(d)] * std::log(got[k] / ref_p(2 * d + e, k)) / 2;
        }
      for (Eigen::Index c = 0; c < nch; ++c) {
        fft.forward(h.row(c).data(), kTaps, X.data());
        for (int k = 0; k < nb; ++k) X[k] *= std::exp(-0.5 * err[k]);
        fft.inverse(X.data(), t.data());
        for (int i = 0; i < kTaps; ++i) h(c, i) = t[i] * fw[i];
      }
    }
  }
  return h;
}

// ---- refinement on band powers ----------------------------------------------------------------
//
// The band power of a 128-tap response s on the 8192-point grid is a quadratic form s^T Q_b s
// with the Toeplitz matrix Q_b[t][u] = sum_k A_bk cos(w_k (t - u)); each Q_b has low rank, so its
// eigenvectors above a relative 1e-13 give every band power, its gradient 2 Q_b s and the
// Gauss-Newton products without any transform. The normal equations are never formed: each
// step solves them by conjugate gradients on products with the Jacobian, preconditioned by
// their diagonal.

namespace {

constexpr int kBandGrid = 8192;
constexpr int kBands = 23;
constexpr double kKappa = 4.342944819032518;   // 10 / ln 10

struct BandBasis {
  Eigen::MatrixXd V;             // (taps, kept)
  Eigen::VectorXd lambda;        // kept eigenvalues
  std::vector<int> first, count;   // columns of each band
};

const BandBasis &band_basis() {
  static const BandBasis basis = [] {
    BandBasis b;
    std::vector<Eigen::VectorXd> vecs;
    std::vector<double> vals;
    for (int i = 0; i < kBands; ++i) {
      const double fc = 1000.0 * std::pow(2.0, (i - 10) / 3.0);
      const double lo = fc * std::pow(2.0, -1.0 / 6), hi = fc * std::pow(2.0, 1.0 / 6);
      std::vector<int> bins;
      for (int k = 0; k <= kBandGrid / 2; ++k) {
        const double f = k * kFs / kBandGrid;
        if (f >= lo && f < hi) bins.push_back(k);
      }
      Eigen::VectorXd q = Eigen::VectorXd::Zero(kTaps);
      for (int l = 0; l < kTaps; ++l)
        for (int k : bins) q[l] += std::cos(2 * kPi * k * l / kBandGrid) / static_cast<double>(bins.size());
      Eigen::MatrixXd Q(kTaps, kTaps);
      for (int t = 0; t < kTaps; ++t)
        for (int u = 0; u < kTaps; ++u) Q(t, u) = q[std::abs(t - u)];
      const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(Q);
      const double top = es.eigenvalues().maxCoeff();
      b.first.push_back(static_cast<int>(vals.size()));
      for (int j = kTaps - 1; j >= 0; --j)
        if (es.eigenvalues()[j] > 1e-13 * top) {
          vals.push_back(es.eigenvalues()[j]);
          vecs.push_back(es.eigenvectors().col(j));
        }
      b.count.push_back(static_cast<int>(vals.size()) - b.first.back());
    }
    b.V.resize(kTaps, static_cast<Eigen::Index>(vals.size()));
    b.lambda.resize(static_cast<Eigen::Index>(vals.size()));
    for (size_t j = 0; j < vals.size(); ++j) {
      b.V.col(static_cast<Eigen::Index>(j)) = vecs[j];
      b.lambda[static_cast<Eigen::Index>(j)] = vals[j];
    }
    return b;
  }();
  return basis;
}

// Band powers (rows, bands) of responses (rows, taps), and the projections behind them.
Rows band_powers(const Rows &s, Eigen::MatrixXd *proj = nullptr) {
  const BandBasis &b = band_basis();
  const Eigen::MatrixXd P = s * b.V;
  Rows B(s.rows(), kBands);
  for (int i = 0; i < kBands; ++i)
    B.col(i) = P.middleCols(b.first[i], b.count[i]).array().square().matrix() * b.lambda.segment(b.first[i], b.count[i]);
  if (proj) *proj = P;
  return B;
}

}  // namespace

Rows refine(const Rows &h0, const Prepared &p, int order, const RefineParams &rp, RefineStats *stats) {
  const BandBasis &bb = band_basis();
  const Grid &g = p.grid;
  const Rows Y = sn3d(order, g.az, g.el);
  const std::vector<double> wv = normalised(g.weight);
  const Eigen::Index D = Y.rows(), nch = Y.cols();
  const Eigen::Map<const Eigen::VectorXd> w(wv.data(), D);
  const Rows ref = left_ears(p.cut);
  const Rows ref_right = [&] {
    Rows r(D, kTaps);
    for (Eigen::Index d = 0; d < D; ++d) r.row(d) = p.cut.row(2 * d + 1);
    return r;
  }();
  const Rows ref_B = band_powers(ref);
  const Rows ref_db = 10 * ref_B.array().log10();
  Eigen::RowVectorXd ref_diffuse_db = (0.5 * (w.transpose() * (ref_B + band_powers(ref_right)))).array().log10() * 10;
  // Time weight: sum over the bins below lf_cutoff of cos(w_k (t - u)).
  Eigen::MatrixXd C(kTaps, kTaps);
  {
    Eigen::VectorXd c = Eigen::VectorXd::Zero(kTaps);
    for (int k = 0; k * kFs / kBandGrid < rp.lf_cutoff; ++k)
      for (int l = 0; l < kTaps; ++l) c[l] += std::cos(2 * kPi * k * l / kBandGrid);
    for (int t = 0; t < kTaps; ++t)
      for (int u = 0; u < kTaps; ++u) C(t, u) = c[std::abs(t - u)];
  }
  const Eigen::VectorXd Y2w = Y.array().square().matrix().transpose() * w;

  auto cost = [&](const Rows &h) {
    const Rows s = Y * h;
    const Rows B = band_powers(s);
    const Rows r = 10 * B.array().log10() - ref_db.array();
    const Rows e = s - ref;
    const Eigen::VectorXd lf = ((e * C).array() * e.array()).rowwise().sum();
    const Eigen::RowVectorXd rd = 10 * (w.transpose() * B).array().log10() - ref_diffuse_db.array();
    return w.dot(r.array().square().rowwise().sum().matrix()) + rp.lf_weight * w.dot(lf) +
           rp.diffuse_weight * rd.squaredNorm();
  };

  Rows h = h0;
  double cur = cost(h);
  if (stats) stats->cost_before = cur;
  double mu = 1e-3;
  std::vector<Rows> G(kBands, Rows(D, kTaps));   // dB_b / ds = 2 Q_b s
  for (int it = 0; it < rp.iterations; ++it) {
    const Rows s = Y * h;
    Eigen::MatrixXd P;
    const Rows B = band_powers(s, &P);
    for (int b = 0; b < kBands; ++b)
      G[b] = 2 * (P.middleCols(bb.first[b], bb.count[b]) * bb.lambda.segment(bb.first[b], bb.count[b]).asDiagonal()) *
             bb.V.middleCols(bb.first[b], bb.count[b]).transpose();
    const Rows cdb = kKappa / B.array();
    const Rows r = 10 * B.array().log10() - ref_db.array();
    const Eigen::RowVectorXd Db = w.transpose() * B;
    const Eigen::RowVectorXd cd = kKappa / Db.array();
    const Eigen::RowVectorXd rd = 10 * Db.array().log10() - ref_diffuse_db.array();
    // Gradient (half of it, as the normal equations want).
    Rows Z = rp.lf_weight * (w.asDiagonal() * ((s - ref) * C));
    for (int b = 0; b < kBands; ++b) {
      const Eigen::VectorXd a = w.array() * (cdb.col(b).array() * r.col(b).array() + rp.diffuse_weight * cd[b] * rd[b]);
      Z += a.asDiagonal() * G[b];
    }
    const Rows grad = Y.transpose() * Z;
    // Diagonal of the normal matrix.
    Rows S2 = Rows::Zero(D, kTaps);
    Rows diag = Rows::Zero(nch, kTaps);
    for (int b = 0; b < kBands; ++b) {
      S2 += cdb.col(b).array().square().matrix().asDiagonal() * G[b].array().square().matrix();
      if (rp.diffuse_weight != 0) {
        const Rows Hb = Y.transpose() * (w.asDiagonal() * G[b]);
        diag += rp.diffuse_weight * cd[b] * cd[b] * Hb.array().square().matrix();
      }
    }
    diag += Y.array().square().matrix().transpose() * (w.asDiagonal() * S2);
    diag += rp.lf_weight * Y2w * C.diagonal().transpose();
    const double ridge = rp.ridge * diag.sum() / static_cast<double>(diag.size());
    diag.array() += ridge;
    auto matvec = [&](const Rows &v, double damp) {
      const Rows U = Y * v;
      Eigen::RowVectorXd dD = Eigen::RowVectorXd::Zero(kBands);
      Rows dB(D, kBands);
      for (int b = 0; b < kBands; ++b) {
        dB.col(b) = (G[b].array() * U.array()).rowwise().sum().matrix();
        dD[b] = w.dot(dB.col(b));
      }
      Rows Zv = rp.lf_weight * (w.asDiagonal() * (U * C));
      for (int b = 0; b < kBands; ++b) {
        const Eigen::VectorXd a = w.array() * (cdb.col(b).array().square() * dB.col(b).array() +
                                               rp.diffuse_weight * cd[b] * cd[b] * dD[b]);
        Zv += a.asDiagonal() * G[b];
      }
      Rows out = Y.transpose() * Zv;
      out.array() += ridge * v.array() + damp * diag.array() * v.array();
      return out;
    };
    for (int attempt = 0; attempt < 6; ++attempt) {
      // Jacobi preconditioner: the diagonal of the damped normal matrix.
      const Rows inv_diag = 1.0 / (diag.array() * (1 + mu));
      auto precond = [&](const Rows &v) { return Rows(v.array() * inv_diag.array()); };
      // Preconditioned conjugate gradients on (J^T J + ridge + mu diag) x = -grad.
      Rows x = Rows::Zero(nch, kTaps);
      Rows res = -grad;
      Rows z = precond(res);
      Rows dir = z;
      double rz = (res.array() * z.array()).sum();
      const double target = 1e-8 * grad.squaredNorm();
      int k = 0;
      for (; k < 400 && res.squaredNorm() > target; ++k) {
        const Rows Ad = matvec(dir, mu);
        const double alpha = rz / (dir.array() * Ad.array()).sum();
        x += alpha * dir;
        res -= alpha * Ad;
        z = precond(res);
        const double rz2 = (res.array() * z.array()).sum();
        dir = z + (rz2 / rz) * dir;
        rz = rz2;
      }
      if (stats) stats->cg_iterations += k;
      const Rows cand = h + x;
      const double next = cost(cand);
      if (next < cur) {
        h = cand;
        cur = next;
        mu *= 0.3;
        if (stats) ++stats->steps;
        break;
      }
      if (stats) ++stats->rejected;
      mu *= 10;
    }
  }
  if (stats) stats->cost_after = cur;
  return h;
}

}  // namespace ambifix::hrtf::detail
