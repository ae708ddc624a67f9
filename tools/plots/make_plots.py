#!/usr/bin/python3
"""Draws the project's pictures from its own records into docs/.

    /usr/bin/python3 tools/plots/make_plots.py [--out docs]

Reads docs/records/ladder.csv, training_epochs.csv, search_speed.csv (filled from
docs/matches.md, tools/train/README.md and docs/performance.md) and wdl_fit.json (written by
tools/wdl/fit_wdl.py), and writes ladder.png, training_loss.png, search_speed.png and
wdl_reliability.png. Needs python3-matplotlib (tools/plots/setup.sh).
"""
import argparse
import csv
import json
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.patches  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RECORDS = os.path.join(ROOT, "docs", "records")
DPI = 100


def read_csv(name):
    with open(os.path.join(RECORDS, name), newline="") as f:
        return list(csv.DictReader(line for line in f if not line.startswith("#")))


def save(fig, out, name):
    path = os.path.join(out, name)
    fig.savefig(path, dpi=DPI, metadata={"Software": None})
    plt.close(fig)
    print(f"{path}: {os.path.getsize(path) // 1024} KB")


def ladder(out):
    rows = read_csv("ladder.csv")
    engines = list(dict.fromkeys(r["engine"] for r in rows))
    opponents = list(dict.fromkeys(r["opponent"] for r in rows))
    fig, ax = plt.subplots(figsize=(13.0, 4.8))
    width = 0.8 / len(opponents)
    # more opponents than the default cycle has colours: each gets its own
    tab20 = plt.get_cmap("tab20").colors
    colours = tab20[0::2] + tab20[1::2]
    for k, opp in enumerate(opponents):
        xs, ys, es = [], [], []
        for r in rows:
            if r["opponent"] == opp:
                xs.append(engines.index(r["engine"]) + (k - (len(opponents) - 1) / 2) * width)
                ys.append(float(r["elo"]))
                es.append(float(r["margin"]))
        style = dict(marker="D", markersize=7, mfc="white") if opp == "classical evaluation" else dict(marker="o")
        ax.errorbar(xs, ys, yerr=es, linestyle="none", capsize=3, label=opp, color=colours[k % len(colours)], **style)
    ax.axhline(0, color="grey", linewidth=0.8)
    ax.set_xticks(range(len(engines)))
    ax.set_xticklabels([e.replace(" (", "\n(") for e in engines], fontsize=7)
    ax.set_ylabel("Elo difference (quorix - opponent)")
    ax.set_title("Strength ladder: each evaluation against the peers, 10+0.1 (95 % error bars)", fontsize=10)
    ax.grid(axis="y", alpha=0.3)
    ax.legend(fontsize=7, loc="lower right", ncol=2, title="opponent", title_fontsize=7)
    fig.tight_layout()
    save(fig, out, "ladder.png")


def training(out):
    rows = read_csv("training_epochs.csv")
    fig, ax = plt.subplots(figsize=(6.4, 4.0))
    for net in dict.fromkeys(r["network"] for r in rows):
        sel = [r for r in rows if r["network"] == net]
        shipped = sel[0]["shipped"] == "1"
        ax.plot([int(r["epoch"]) for r in sel], [float(r["val_loss"]) for r in sel], marker="o",
                linewidth=2.2 if shipped else 1.0, alpha=1.0 if shipped else 0.6,
                label=f"{net} ({sel[0]['run']} run){' - shipped' if shipped else ''}")
    ax.set_xlabel("epoch")
    ax.set_ylabel("validation loss")
    ax.set_title("Validation loss per epoch of the embedded networks and the 256 x 24 candidate", fontsize=10)
    ax.text(0.02, 0.04, "per-epoch training loss:\nnot recorded for these runs", transform=ax.transAxes,
            ha="left", fontsize=8, color="dimgrey")
    ax.grid(alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    save(fig, out, "training_loss.png")


def speed(out):
    rows = read_csv("search_speed.csv")
    fig, ax = plt.subplots(figsize=(8.6, 5.2))
    labels, means, lows, highs, colours = [], [], [], [], []
    palette = {"start position": "tab:blue", "bench position 13": "tab:orange"}
    for r in rows:
        vals = [float(v) / 1e6 for v in r["nps"].split(";")]
        mean = sum(vals) / len(vals)
        labels.append(f"{r['configuration']} - {r['position']} ({r['commit']})")
        means.append(mean)
        lows.append(mean - min(vals))
        highs.append(max(vals) - mean)
        colours.append(palette.get(r["position"], "tab:green"))
    y = list(range(len(rows)))[::-1]
    ax.barh(y, means, xerr=[lows, highs], color=colours, capsize=3)
    for yy, m, hi in zip(y, means, highs):
        ax.text(m + hi + 0.05, yy, f"{m:.2f}" if m >= 0.1 else f"{m * 1000:.0f} k", va="center", fontsize=7)
    ax.set_yticks(y)
    ax.set_yticklabels(labels, fontsize=7)
    handles = [matplotlib.patches.Patch(color=c, label=p) for p, c in palette.items()]
    handles.append(matplotlib.patches.Patch(color="tab:green", label="other"))
    ax.legend(handles=handles, fontsize=7, loc="lower right")
    ax.set_xlabel("million nodes per second (bars: mean; whiskers: range of the rounds)")
    ax.set_title("Search speed per configuration (docs/performance.md)", fontsize=10)
    ax.grid(axis="x", alpha=0.3)
    fig.tight_layout()
    save(fig, out, "search_speed.png")


def reliability(out):
    with open(os.path.join(RECORDS, "wdl_fit.json")) as f:
        fit = json.load(f)
    fig, (ax, bx) = plt.subplots(1, 2, figsize=(10, 4.2))
    colours = {"win": "tab:green", "draw": "tab:grey", "loss": "tab:red"}
    for name, c in colours.items():
        rows = fit["reliability"][name]
        ax.plot([r["predicted"] for r in rows], [r["observed"] for r in rows], marker="o", color=c,
                label=f"{name} (with material)")
        rows = fit["reliability_flat"][name]
        ax.plot([r["predicted"] for r in rows], [r["observed"] for r in rows], marker="x", linestyle="--",
                color=c, alpha=0.5, label=f"{name} (no material)")
    ax.plot([0, 1], [0, 1], color="black", linewidth=0.7)
    ax.set_xlabel("predicted share (bin mean)")
    ax.set_ylabel("observed share")
    ax.set_title(f"Held-out games ({fit['test_games']:,} games, {fit['test_positions']:,} positions)\n"
                 f"log-loss {fit['test_log_loss']:.4f}; without material {fit['test_log_loss_flat']:.4f}",
                 fontsize=9)
    ax.legend(fontsize=7)
    ax.grid(alpha=0.3)
    cmap = plt.get_cmap("viridis")
    curves = [cv for cv in fit["curves"] if cv["material"] in (10, 20, 40, 60, 78)]
    for i, cv in enumerate(curves):
        col = cmap(i / max(len(curves) - 1, 1))
        bx.plot(cv["cp"], cv["win"], color=col, label=f"material {cv['material']}")
        bx.plot(cv["cp"], cv["draw"], color=col, linestyle=":")
        obs = cv["observed"]
        bx.plot([o["cp"] for o in obs], [o["win"] for o in obs], "o", color=col, markersize=3)
    bx.set_xlabel("score, centipawns (side to move)")
    bx.set_ylabel("share of games")
    bx.set_title("Model: win (solid) and draw (dotted) by material;\ndots: observed wins in held-out games", fontsize=9)
    bx.legend(fontsize=7)
    bx.grid(alpha=0.3)
    fig.tight_layout()
    save(fig, out, "wdl_reliability.png")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=os.path.join(ROOT, "docs"))
    args = ap.parse_args()
    ladder(args.out)
    training(args.out)
    speed(args.out)
    if os.path.exists(os.path.join(RECORDS, "wdl_fit.json")):
        reliability(args.out)
    else:
        print("docs/records/wdl_fit.json missing: run tools/wdl/fit_wdl.py first")


if __name__ == "__main__":
    main()
