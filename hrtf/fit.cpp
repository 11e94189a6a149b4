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
        for (Eigen::Index d = 0; d < D; ++d)
          t[d] = std::abs(H(d, k)) * std::exp(cplx(0, std::arg(s[d]))) * wb[d];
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
          for (int k = 0; k < nb; ++k)
            err[k] += w[static_cast<size_t>(d)] * std::log(got[k] / ref_p(2 * d + e, k)) / 2;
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
constexpr double kKappa = 4.342944819032518;  // 10 / ln 10
constexpr int kBlockRefresh = 2;              // passes between new preconditioner blocks
constexpr int kCgIterations = 20;             // at most, per step
constexpr double kCgTolerance = 3e-2;         // relative residual that ends a step's iterations

struct BandBasis {
  Eigen::MatrixXd V;              // (taps, kept)
  Eigen::VectorXd lambda;         // kept eigenvalues
  std::vector<int> first, count;  // columns of each band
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
    B.col(i) = P.middleCols(b.first[i], b.count[i]).array().square().matrix() *
               b.lambda.segment(b.first[i], b.count[i]);
  if (proj) *proj = P;
  return B;
}

}  // namespace

Rows refine(const Rows &h0, const Prepared &p, int order, const RefineParams &rp, RefineStats *stats) {
  const BandBasis &bb = band_basis();
  const Eigen::Index K = bb.V.cols();
  const Grid &g = p.grid;
  const Rows Y = sn3d(order, g.az, g.el);
  const std::vector<double> wv = normalised(g.weight);
  const Eigen::Index D = Y.rows(), nch = Y.cols();
  const Eigen::Map<const Eigen::VectorXd> w(wv.data(), D);
  const Rows ref = left_ears(p.cut);
  Rows ref_right(D, kTaps);
  for (Eigen::Index d = 0; d < D; ++d) ref_right.row(d) = p.cut.row(2 * d + 1);
  const Rows ref_B = band_powers(ref);
  const Rows ref_db = 10 * ref_B.array().log10();
  const Eigen::RowVectorXd ref_diffuse_db =
      (0.5 * (w.transpose() * (ref_B + band_powers(ref_right)))).array().log10() * 10;
  // Time weight: sum over the bins below lf_cutoff of cos(w_k (t - u)); its term of the normal
  // matrix is the Kronecker product (Y^T W Y) x C.
  Eigen::MatrixXd C(kTaps, kTaps);
  {
    Eigen::VectorXd c = Eigen::VectorXd::Zero(kTaps);
    for (int k = 0; k * kFs / kBandGrid < rp.lf_cutoff; ++k)
      for (int l = 0; l < kTaps; ++l) c[l] += std::cos(2 * kPi * k * l / kBandGrid);
    for (int t = 0; t < kTaps; ++t)
      for (int u = 0; u < kTaps; ++u) C(t, u) = c[std::abs(t - u)];
  }
  const Eigen::MatrixXd YWY = Y.transpose() * w.asDiagonal() * Y;
  const Rows ref_C = ref * C;
  // Column j of the basis belongs to band band_of[j].
  std::vector<int> band_of(static_cast<size_t>(K));
  for (int b = 0; b < kBands; ++b)
    for (int j = 0; j < bb.count[b]; ++j) band_of[static_cast<size_t>(bb.first[b] + j)] = b;
  auto expand = [&](const Rows &per_band) {  // (D, bands) -> (D, K)
    Rows out(D, K);
    for (Eigen::Index j = 0; j < K; ++j) out.col(j) = per_band.col(band_of[static_cast<size_t>(j)]);
    return out;
  };
  auto band_sums = [&](const Rows &x) {  // (D, K) -> (D, bands)
    Rows out(D, kBands);
    for (int b = 0; b < kBands; ++b) out.col(b) = x.middleCols(bb.first[b], bb.count[b]).rowwise().sum();
    return out;
  };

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
  std::vector<Eigen::MatrixXd> cblocks;
  std::vector<Eigen::LLT<Eigen::MatrixXd>> cf(static_cast<size_t>(nch));
  for (int it = 0; it < rp.iterations; ++it) {
    // dB_db / ds_d = 2 Q_b s_d = 2 sum over the band's basis of lambda_j P_dj V_j.
    const Rows s = Y * h;
    Eigen::MatrixXd P;
    const Rows B = band_powers(s, &P);
    const Rows Pl = 2 * (P * bb.lambda.asDiagonal());
    const Rows cdb = kKappa / B.array();
    const Rows r = 10 * B.array().log10() - ref_db.array();
    const Eigen::RowVectorXd Db = w.transpose() * B;
    const Eigen::RowVectorXd cd = kKappa / Db.array();
    const Eigen::RowVectorXd rd = 10 * Db.array().log10() - ref_diffuse_db.array();
    // Half the gradient, as the normal equations want it.
    Rows alpha(D, kBands);
    for (int b = 0; b < kBands; ++b)
      alpha.col(b) = w.array() * (cdb.col(b).array() * r.col(b).array() + rp.diffuse_weight * cd[b] * rd[b]);
    const Rows grad = (Y.transpose() * Rows(Pl.array() * expand(alpha).array())) * bb.V.transpose() +
                      rp.lf_weight * (Y.transpose() * (w.asDiagonal() * (s * C - ref_C)));
    // Diagonal of the normal matrix.
    Rows S2 = Rows::Zero(D, kTaps);
    Rows diag = Rows::Zero(nch, kTaps);
    const Rows YtW = Y.transpose() * w.asDiagonal();
    for (int b = 0; b < kBands; ++b) {
      const auto Vb = bb.V.middleCols(bb.first[b], bb.count[b]);
      const Rows Gb = Pl.middleCols(bb.first[b], bb.count[b]) * Vb.transpose();
      S2 += cdb.col(b).array().square().matrix().asDiagonal() * Gb.array().square().matrix();
      if (rp.diffuse_weight != 0) {
        const Rows Hb = (YtW * Pl.middleCols(bb.first[b], bb.count[b])) * Vb.transpose();
        diag += rp.diffuse_weight * cd[b] * cd[b] * Hb.array().square().matrix();
      }
    }
    diag += Y.array().square().matrix().transpose() * (w.asDiagonal() * S2);
    diag += rp.lf_weight * YWY.diagonal() * C.diagonal().transpose();
    const double ridge = rp.ridge * diag.sum() / static_cast<double>(diag.size());
    diag.array() += ridge;
    const Rows c2w = (cdb.array().square().colwise() * w.array()).matrix();
    const Eigen::RowVectorXd cd2 = cd.array().square();
    // Products with the damped normal matrix, through the band bases.
    auto matvec = [&](const Rows &v, double damp) {
      const Rows U = Y * (v * bb.V);  // (D, K)
      const Rows dB = band_sums(Rows(Pl.array() * U.array()));
      const Eigen::RowVectorXd dD = w.transpose() * dB;
      Rows beta = c2w.array() * dB.array();
      if (rp.diffuse_weight != 0)
        for (int b = 0; b < kBands; ++b) beta.col(b) += rp.diffuse_weight * cd2[b] * dD[b] * w;
      Rows out = (Y.transpose() * Rows(Pl.array() * expand(beta).array())) * bb.V.transpose();
      out += rp.lf_weight * (YWY * v * C);
      out.array() += (ridge + damp * diag.array()) * v.array();
      return out;
    };
    // Preconditioner: the normal matrix's blocks of each channel over the taps, made anew every
    // second pass (the curvature changes little from one pass to the next).
    if (it % kBlockRefresh == 0) {
      cblocks.assign(static_cast<size_t>(nch), Eigen::MatrixXd::Zero(kTaps, kTaps));
      const Rows Y2 = Y.array().square();
      for (int b = 0; b < kBands; ++b) {
        const auto Pb = Pl.middleCols(bb.first[b], bb.count[b]);
        const auto Vb = bb.V.middleCols(bb.first[b], bb.count[b]);
        const Eigen::MatrixXd Hc = (YtW * Pb) * Vb.transpose();  // (nch, taps)
        for (Eigen::Index c = 0; c < nch; ++c) {
          const Eigen::VectorXd a = c2w.col(b).array() * Y2.col(c).array();
          const Eigen::MatrixXd inner = Pb.transpose() * a.asDiagonal() * Pb;
          cblocks[c] += Vb * inner * Vb.transpose();
          if (rp.diffuse_weight != 0)
            cblocks[c] += rp.diffuse_weight * cd2[b] * Hc.row(c).transpose() * Hc.row(c);
        }
      }
      for (Eigen::Index c = 0; c < nch; ++c) cblocks[c] += rp.lf_weight * YWY(c, c) * C;
    }
    for (int attempt = 0; attempt < 6; ++attempt) {
      for (Eigen::Index c = 0; c < nch; ++c) {
        Eigen::MatrixXd a = cblocks[c];
        a.diagonal() = a.diagonal() * (1 + mu) + Eigen::VectorXd::Constant(kTaps, ridge * (1 + mu));
        cf[c].compute(a);
      }
      auto precond = [&](const Rows &v) {
        Rows out(nch, kTaps);
        for (Eigen::Index c = 0; c < nch; ++c) out.row(c) = cf[c].solve(v.row(c).transpose()).transpose();
        return out;
      };
      // Preconditioned conjugate gradients on (J^T J + ridge + mu diag) x = -grad.
      Rows x = Rows::Zero(nch, kTaps);
      Rows res = -grad;
      Rows z = precond(res);
      Rows dir = z;
      double rz = (res.array() * z.array()).sum();
      // Truncated: a step that lowers the cost needs no exact solution.
      const double target = kCgTolerance * kCgTolerance * grad.squaredNorm();
      int k = 0;
      for (; k < kCgIterations && res.squaredNorm() > target; ++k) {
        const Rows Ad = matvec(dir, mu);
        const double a = rz / (dir.array() * Ad.array()).sum();
        x += a * dir;
        res -= a * Ad;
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
