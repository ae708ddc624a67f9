#!/usr/bin/python3
"""Checks the win/draw/loss fitter on synthetic games: its gradient against differences of
its loss, and that it recovers the curves the results were drawn from (numpy only)."""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fit_wdl  # noqa: E402


def main():
    rng = np.random.default_rng(7)
    model = fit_wdl.Model(2, 4, 78)
    truth = np.array([400.0, -500.0, 200.0, 180.0, -150.0, 80.0])  # offset and width, both quadratic
    count = 400_000
    material = rng.integers(4, 79, count)
    score = np.clip(rng.normal(0, 250, count).round(), -4000, 4000).astype(np.int32)
    pw, pd, pl = model.probs(truth, score.astype(float), model.t(material))
    u = rng.random(count)
    result = np.where(u < pl, 0, np.where(u < pl + pd, 1, 2))

    x, m, n = fit_wdl.aggregate(score, material, result)
    t = model.t(m)
    failures = []

    probe = truth * 0.9
    _, grad = model.loss_grad(probe, x, t, n)
    numeric = np.array([(model.loss_grad(probe + e, x, t, n)[0] - model.loss_grad(probe - e, x, t, n)[0]) / 2e-3
                        for e in np.eye(len(probe)) * 1e-3])
    if not np.allclose(grad, numeric, rtol=1e-4, atol=1e-9):
        failures.append(f"gradient {grad} against differences {numeric}")

    theta, _ = model.fit(x, t, n, np.array([150.0, 0, 0, 150.0, 0, 0]))
    for mat in (8, 30, 50, 78):
        tt = np.array([mat / fit_wdl.MATERIAL_NORM])
        a_fit, b_fit, _ = model.curves(theta, tt)
        a_true, b_true, _ = model.curves(truth, tt)
        if abs(a_fit[0] - a_true[0]) > 15 or abs(b_fit[0] - b_true[0]) > 10:
            failures.append(f"material {mat}: offset {a_fit[0]:.1f} (true {a_true[0]:.1f}), "
                            f"width {b_fit[0]:.1f} (true {b_true[0]:.1f})")

    # Log-loss and its flat comparison on the same draws: the true curves must do better.
    flat = fit_wdl.Model(0, 4, 78)
    theta_flat, _ = flat.fit(x, flat.t(m), n, np.array([150.0, 150.0]))
    fitted = fit_wdl.log_loss(model, theta, score, material, result)
    plain = fit_wdl.log_loss(flat, theta_flat, score, material, result)
    if not fitted < plain:
        failures.append(f"log-loss with material {fitted:.4f} not below {plain:.4f}")

    for f in failures:
        print("FAIL:", f)
    print("fit_wdl synthetic check:", "failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
