#!/usr/bin/python3
"""Fits the win/draw/loss model behind "UCI_ShowWDL" on the project's self-play games.

Model, side to move's view, score x in centipawns, material m (pawn 1, knight and bishop 3,
rook 5, queen 9, both sides), t = clamp(m, lo, hi) / 78:

    P(win)  = 1 / (1 + exp(-( x - a(t)) / b(t)))
    P(loss) = 1 / (1 + exp(-(-x - a(t)) / b(t)))
    P(draw) = 1 - P(win) - P(loss)

a (offset) and b (width) are polynomials in t. The fit maximises the likelihood of the game
results on the training games; whole games are held out for the evaluation, where the fit is
compared with the same curves without material (a and b constants).

Writes the C++ header the engine compiles in and a JSON record (log-losses, reliability
bins, the curves) that tools/plots/make_plots.py draws.

    /usr/bin/python3 tools/wdl/fit_wdl.py --datagen build/rel/quorix_datagen

Temporary position files go to --tmp (default /tmp/quorix_wdl); nothing large is written
into the repository.
"""
import argparse
import json
import os
import subprocess
import sys

import numpy as np

RECORD = np.dtype([("board", "u1", 64), ("stm", "u1"), ("flags", "u1"), ("score", "<i2"),
                   ("result", "u1"), ("fifty", "u1"), ("ply", "<u2")])
assert RECORD.itemsize == 72
PIECE_VALUE = np.array([0, 1, 3, 3, 5, 9, 0, 0] * 2, dtype=np.uint16)  # by piece code
MATERIAL_NORM = 78.0
SCORE_LIMIT = 4000
MATE_FLAG = 8


def pick_files(folder, count):
    names = sorted(f for f in os.listdir(folder) if f.endswith(".qgd"))
    if count <= 0 or count >= len(names):
        return [os.path.join(folder, f) for f in names]
    step = len(names) / count
    return [os.path.join(folder, names[int(i * step)]) for i in range(count)]


def unpack(datagen, files, out):
    if not os.path.exists(out):  # kept between runs with the same choice of files
        subprocess.run([datagen, "unpack", out] + files, check=True)
    size = os.path.getsize(out)
    if size % RECORD.itemsize:
        sys.exit(f"{out}: {size} bytes is not a whole number of records")
    return np.fromfile(out, dtype=RECORD)


def load(args):
    parts = []
    game_base = 0
    for folder in args.data:
        gen = os.path.basename(os.path.normpath(folder))
        if not os.path.isdir(folder):
            # Older generations leave data/ for the storage budget; the history keeps them.
            raise SystemExit(f"{folder}: no such folder (a generation that left data/ comes back with "
                             f"`git archive 8c76fb5 data/{gen} | tar -x` from the project root)")
        files = pick_files(folder, args.files_per_generation)
        rec = unpack(args.datagen, files, os.path.join(args.tmp, f"{gen}-{len(files)}.qpos"))
        games = np.cumsum(rec["ply"] == 0).astype(np.int64) - 1 + game_base
        game_base = int(games[-1]) + 1 if len(games) else game_base
        print(f"{gen}: {len(files)} files, {len(rec):,} positions, {game_base:,} games so far")
        keep = (rec["flags"] & MATE_FLAG) == 0
        rec, games = rec[keep], games[keep]
        material = PIECE_VALUE[rec["board"]].sum(axis=1).astype(np.int32)
        result = rec["result"].astype(np.int8)  # White's view: 0 loss, 1 draw, 2 win
        result = np.where(rec["stm"] == 1, 2 - result, result)
        score = np.clip(rec["score"].astype(np.int32), -SCORE_LIMIT, SCORE_LIMIT)
        parts.append((score, material, result, games))
    return [np.concatenate(c) for c in zip(*parts)]


class Model:
    def __init__(self, degree, lo, hi):
        self.degree, self.lo, self.hi = degree, lo, hi

    def t(self, material):
        return np.clip(material, self.lo, self.hi) / MATERIAL_NORM

    def curves(self, theta, t):
        powers = np.vander(t, self.degree + 1, increasing=True)
        return powers @ theta[: self.degree + 1], powers @ theta[self.degree + 1:], powers

    def log_probs(self, theta, x, t):
        """log P(win), log P(draw), log P(loss), computed without cancellation:
        P(draw) = sigma(-u) sigma(-v) (1 - exp(-2a/b))."""
        a, b, powers = self.curves(theta, t)
        u, v = (x - a) / b, (-x - a) / b
        lw, ll = -np.logaddexp(0, -u), -np.logaddexp(0, -v)
        ld = -np.logaddexp(0, u) - np.logaddexp(0, v) + np.log(-np.expm1(-2 * a / b))
        return lw, ld, ll, (a, b, u, v, powers)

    def probs(self, theta, x, t):
        lw, ld, ll, _ = self.log_probs(theta, x, t)
        return np.exp(lw), np.exp(ld), np.exp(ll)

    def loss_grad(self, theta, x, t, n):
        """Negative log-likelihood (per position) and its gradient; n holds loss/draw/win counts."""
        a, b, _ = self.curves(theta, t)
        if np.any(b <= 1) or np.any(a <= 0):
            return np.inf, None
        lw, ld, ll, (a, b, u, v, powers) = self.log_probs(theta, x, t)
        total = n.sum()
        nll = -(n[:, 2] * lw + n[:, 1] * ld + n[:, 0] * ll).sum() / total
        pw, pl = np.exp(lw), np.exp(ll)
        r = 1 / np.expm1(2 * a / b)
        g_a = -(n[:, 2] * -(1 - pw) / b + n[:, 0] * -(1 - pl) / b + n[:, 1] * ((pw + pl) / b + 2 * r / b)) / total
        g_b = -(n[:, 2] * -(1 - pw) * u / b + n[:, 0] * -(1 - pl) * v / b
                + n[:, 1] * ((pw * u + pl * v) / b - 2 * a * r / b ** 2)) / total
        return nll, np.concatenate([powers.T @ g_a, powers.T @ g_b])

    def fit(self, x, t, n, start):
        """Damped Newton steps; the Hessian from differences of the exact gradient."""
        theta = start.astype(float)
        f, g = self.loss_grad(theta, x, t, n)
        k = len(theta)
        damping = 1e-6
        for _ in range(100):
            h = np.empty((k, k))
            for i in range(k):
                e = np.zeros(k)
                e[i] = 1e-2  # centipawns (or centipawns per unit of t)
                h[:, i] = (self.loss_grad(theta + e, x, t, n)[1] - self.loss_grad(theta - e, x, t, n)[1]) / 2e-2
            h = (h + h.T) / 2
            improved = False
            while damping < 1e6:
                step = -np.linalg.solve(h + damping * np.diag(np.diag(h)), g)
                fc, gc = self.loss_grad(theta + step, x, t, n)
                if fc < f:
                    improved = True
                    break
                damping *= 10
            if not improved:
                break
            theta, f_old, f, g = theta + step, f, fc, gc
            damping = max(damping / 10, 1e-9)
            if f_old - f < 1e-13:
                break
        return theta, f


def aggregate(score, material, result):
    """Counts of losses, draws and wins per (score, material) pair: the same likelihood, fewer terms."""
    key = (score.astype(np.int64) + SCORE_LIMIT) * 128 + material
    uniq, inverse = np.unique(key, return_inverse=True)
    n = np.zeros((len(uniq), 3))
    np.add.at(n, (inverse, result), 1)
    return (uniq // 128 - SCORE_LIMIT).astype(float), (uniq % 128).astype(float), n


def log_loss(model, theta, score, material, result):
    lw, ld, ll, _ = model.log_probs(theta, score.astype(float), model.t(material))
    picked = np.stack([ll, ld, lw], axis=1)[np.arange(len(result)), result]  # results: 0 loss, 1 draw, 2 win
    return float(-np.mean(picked))


def reliability(model, theta, score, material, result, bins=10):
    pw, pd, pl = model.probs(theta, score.astype(float), model.t(material))
    out = {}
    for name, p, outcome in (("win", pw, 2), ("draw", pd, 1), ("loss", pl, 0)):
        idx = np.minimum((p * bins).astype(int), bins - 1)
        rows = []
        for k in range(bins):
            sel = idx == k
            cnt = int(sel.sum())
            if cnt:
                rows.append({"predicted": float(p[sel].mean()), "observed": float((result[sel] == outcome).mean()),
                             "positions": cnt})
        out[name] = rows
    return out


def rounded(v):
    """Six significant digits are plenty for the record and keep it small."""
    if isinstance(v, float):
        return float(f"{v:.6g}")
    if isinstance(v, dict):
        return {k: rounded(x) for k, x in v.items()}
    if isinstance(v, list):
        return [rounded(x) for x in v]
    return v


def write_header(path, model, theta, meta):
    d = model.degree

    def arr(v):
        return ", ".join(f"{c:.9g}" for c in v)

    # Reference points the engine's test compares with its own arithmetic.
    points = []
    for mat in (4, 20, 40, 60, 78):
        for cp in (-300, -50, 0, 80, 250):
            pw, pd, pl = model.probs(theta, np.array([float(cp)]), model.t(np.array([float(mat)])))
            points.append(f"{{{cp}, {mat}, {pw[0] * 1000:.3f}, {pl[0] * 1000:.3f}}}")
    rows = ",\n    ".join(", ".join(points[i:i + 3]) for i in range(0, len(points), 3))

    text = f"""// Generated by tools/wdl/fit_wdl.py; do not edit by hand.
// Fitted on {meta['train_positions']:,} positions of {meta['train_games']:,} self-play games ({meta['data']});
// held-out log-loss {meta['test_log_loss']:.5f} (the same curves without material: {meta['test_log_loss_flat']:.5f}).
#pragma once

namespace quorix::wdl_model {{

constexpr int DEGREE = {d};
// Material (pawn 1, knight and bishop 3, rook 5, queen 9, both sides) is clamped to the
// range the games cover well, then divided by MATERIAL_NORM: t below.
constexpr int MATERIAL_MIN = {model.lo};
constexpr int MATERIAL_MAX = {model.hi};
constexpr double MATERIAL_NORM = {MATERIAL_NORM:.1f};
constexpr int SCORE_LIMIT = {SCORE_LIMIT};
// Offset and width of the logistic curves in centipawns: sum of c[i] * t^i.
constexpr double OFFSET[DEGREE + 1] = {{{arr(theta[: d + 1])}}};
constexpr double WIDTH[DEGREE + 1] = {{{arr(theta[d + 1:])}}};

// The fit's own win and loss shares (per mille, unrounded) at some scores and materials.
struct ReferencePoint {{
  int cp, material;
  double win, loss;
}};
constexpr ReferencePoint REFERENCE[] = {{
    {rows}}};

}}  // namespace quorix::wdl_model
"""
    if os.path.exists(path):
        with open(path) as f:
            if f.read() == text:
                return  # unchanged: no rebuild
    with open(path, "w") as f:
        f.write(text)


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", nargs="+", default=[os.path.join(root, "data", g) for g in ("gen3", "gen4")])
    ap.add_argument("--files-per-generation", type=int, default=30,
                    help="game files taken from each folder, spread over its seeds (0: all)")
    ap.add_argument("--datagen", default=os.path.join(root, "build", "rel", "quorix_datagen"))
    ap.add_argument("--tmp", default="/tmp/quorix_wdl")
    ap.add_argument("--degree", type=int, default=4)
    ap.add_argument("--holdout", type=float, default=0.2, help="share of the games held out")
    ap.add_argument("--seed", type=int, default=28)
    ap.add_argument("--header", default=os.path.join(root, "src", "interface", "wdl_model.h"))
    ap.add_argument("--record", default=os.path.join(root, "docs", "records", "wdl_fit.json"))
    args = ap.parse_args()
    os.makedirs(args.tmp, exist_ok=True)

    score, material, result, games = load(args)
    rng = np.random.default_rng(args.seed)
    n_games = int(games.max()) + 1
    test_game = rng.random(n_games) < args.holdout
    test = test_game[games]
    train = ~test
    print(f"positions {len(score):,} (mate-range scores left out); training {train.sum():,}, held out {test.sum():,}"
          f" in {int(test_game.sum()):,} of {n_games:,} games")

    lo = int(max(1, np.quantile(material[train], 0.005)))
    hi = int(MATERIAL_NORM)
    x, m, n = aggregate(score[train], material[train], result[train])
    flat = Model(0, lo, hi)
    theta_flat, _ = flat.fit(x, flat.t(m), n, np.array([150.0, 150.0]))
    fits = {0: (flat, theta_flat)}
    theta = theta_flat
    for d in range(1, args.degree + 1):
        model = Model(d, lo, hi)
        start = np.concatenate([theta[:d], [0.0], theta[d:], [0.0]])
        theta, _ = model.fit(x, model.t(m), n, start)
        fits[d] = (model, theta)
    model, theta = fits[args.degree]

    s_te, m_te, r_te = score[test], material[test], result[test]
    freq = np.bincount(result[train], minlength=3) / train.sum()
    losses = {f"degree {d}": log_loss(mo, th, s_te, m_te, r_te) for d, (mo, th) in fits.items()}
    base = float(-np.mean(np.log(freq[r_te])))
    print(f"held-out log-loss: result frequencies only {base:.5f}; "
          + "; ".join(f"{k} {v:.5f}" for k, v in losses.items()))

    curves = []
    for mat in (10, 20, 30, 40, 50, 60, 70, 78):
        xs = np.arange(-600, 601, 20, dtype=float)
        pw, pd, pl = model.probs(theta, xs, model.t(np.full_like(xs, mat)))
        sel = (np.abs(m_te - mat) <= 2)
        observed = []
        for c in range(-600, 601, 50):
            near = sel & (np.abs(s_te - c) <= 25)
            if near.sum() >= 200:
                observed.append({"cp": c, "win": float((r_te[near] == 2).mean()), "draw": float((r_te[near] == 1).mean()),
                                 "positions": int(near.sum())})
        curves.append({"material": mat, "cp": xs.tolist(), "win": pw.tolist(), "draw": pd.tolist(),
                       "loss": pl.tolist(), "observed": observed})

    data_names = ", ".join(os.path.basename(os.path.normpath(d)) for d in args.data)
    meta = {
        "data": f"{data_names}, {args.files_per_generation} files each",
        "train_positions": int(train.sum()), "test_positions": int(test.sum()),
        "train_games": int(n_games - test_game.sum()), "test_games": int(test_game.sum()),
        "test_log_loss": losses[f"degree {args.degree}"], "test_log_loss_flat": losses["degree 0"],
        "test_log_loss_frequencies": base, "test_log_loss_by_degree": losses,
        "material_min": lo, "material_max": hi, "degree": args.degree,
        "offset": theta[: args.degree + 1].tolist(), "width": theta[args.degree + 1:].tolist(),
        "flat_offset": float(theta_flat[0]), "flat_width": float(theta_flat[1]),
        "reliability": reliability(model, theta, s_te, m_te, r_te),
        "reliability_flat": reliability(flat, theta_flat, s_te, m_te, r_te),
        "curves": curves,
    }
    write_header(args.header, model, theta, meta)
    os.makedirs(os.path.dirname(args.record), exist_ok=True)
    with open(args.record, "w") as f:
        json.dump(rounded(meta), f, indent=1)
        f.write("\n")
    print(f"offset {np.round(theta[:args.degree + 1], 2)}, width {np.round(theta[args.degree + 1:], 2)}")
    print(f"wrote {args.header} and {args.record}")


if __name__ == "__main__":
    main()
