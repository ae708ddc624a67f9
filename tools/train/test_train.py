#!/usr/bin/python3
"""Checks the trainer's transformer gradient against torch's own EmbeddingBag on real
feature rows (factor and king-offset sets included, mirrored boards), that a few
training steps lower the loss, and that a run stopped and resumed (twice, across an epoch
end) ends with the same weights as the run left alone, that loading a file in slices
keeps every game whole on one side of the split, and that a run started from a network
file begins at that network (also when the run's small layers are wider). Needs torch (tools/train/setup.sh)."""
import argparse
import os
import sys
import tempfile
import types

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import halfkp  # noqa: E402
import netfile  # noqa: E402
import train  # noqa: E402


PIECES = [1, 2, 3, 4, 5, 9, 10, 11, 12, 13]   # piece codes (colour * 8 + type) other than kings


def sample_records(n, seed):
    """n records of random legal-looking boards: two kings, up to 30 other pieces."""
    rng = np.random.default_rng(seed)
    recs = np.zeros(n, dtype=halfkp.RECORD)
    for i in range(n):
        squares = rng.permutation(64)
        board = np.zeros(64, dtype=np.uint8)
        board[squares[0]], board[squares[1]] = 6, 14                  # the kings
        others = rng.integers(0, 31)
        for sq in squares[2:2 + others]:
            board[sq] = rng.choice(PIECES)
        recs[i]["board"] = board
    recs["stm"] = rng.integers(0, 2, n)
    recs["score"] = rng.integers(-600, 600, n)
    recs["result"] = rng.integers(0, 3, n)
    return recs


def resume_check():
    recs = sample_records(3000, 11)
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "d.qpos")
        recs.tofile(data)
        common = ["train", "--data", data, "--hidden", "64", "--layer", "16", "--mirror", "--king-offsets",
                  "--ft-decay", "3", "--batch", "256", "--epochs", "3", "--lr-step", "1", "--threads", "1",
                  "--progress", "0", "--checkpoint-minutes", "0"]
        train.main(common + ["--out", os.path.join(tmp, "whole")])
        parts = os.path.join(tmp, "parts")
        train.main(common + ["--out", parts, "--stop-after", "1000"])          # inside epoch 1
        train.main(common + ["--out", parts, "--resume", "--stop-after", "2500"])  # inside epoch 2
        train.main(common + ["--out", parts, "--resume"])
        a = torch.load(os.path.join(tmp, "whole", "last.pt"))["model"]
        b = torch.load(os.path.join(parts, "last.pt"))["model"]
        same = all(torch.equal(a[k], b[k]) for k in a)
        whole = sorted(f for f in os.listdir(os.path.join(tmp, "whole")) if f.endswith(".nnue"))
        both = whole and os.path.exists(os.path.join(parts, whole[0]))
    ok = same and both
    print("stopped twice and resumed: same weights and network file" if ok else "resume: FAIL")
    return 0 if ok else 1


def batch_lib_check(path):
    """The compiled batch builder against the numpy code: the same rows in the same order,
    the same incidence matrices and, from its own gradient loop, the same transformer
    gradient as the sparse product, for every combination of the factor sets and both
    square transforms, on random boards with up to 30 pieces and mirrored ones."""
    note = train.BatchLib.load(path)
    if train.BatchLib.lib is None:
        print(f"{note}: compiled batch builder not checked")
        return 0
    recs = sample_records(700, 3)
    boards = train.mirror_files(recs["board"], np.arange(len(recs)) % 3 == 0)
    bad = []
    try:
        for flip in (True, False):
            for factorise in (False, True):
                for offsets in (False, True):
                    got = train.batch_tensors(recs, flip, factorise, boards, offsets)
                    want = train.batch_tensors(recs, flip, factorise, boards, offsets, numpy_only=True)
                    rows = train.transformer_rows(offsets)
                    grad = torch.randn(len(recs), 24)
                    for g, w in zip(got[:2], want[:2]):
                        gt, wt = g.transposed(rows), w.transposed(rows)
                        same = (np.array_equal(g.flat, w.flat) and torch.equal(g.offsets, w.offsets)
                                and torch.equal(gt.crow_indices(), wt.crow_indices())
                                and torch.equal(gt.col_indices(), wt.col_indices()) and gt.shape == wt.shape
                                and torch.equal(g.rows_gradient(rows, grad), wt @ grad))
                        if not same:
                            bad.append((flip, factorise, offsets))
    finally:
        train.BatchLib.load("none")
    print(f"compiled batch builder: {8 - len(set(bad))} of 8 combinations equal to numpy", "ok" if not bad else "FAIL")
    return 1 if bad else 0


def slice_check():
    """Games cut by the loader's slice boundaries must land wholly on one side, as when the
    files were read at once."""
    rng = np.random.default_rng(5)
    args = types.SimpleNamespace(keep_tactical=False, max_score=3000, min_ply=0, val_fraction=0.3, seed=1)
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for k in range(2):
            recs = sample_records(400, 20 + k)
            lengths = rng.integers(1, 40, 60)
            recs["ply"] = np.concatenate([np.arange(n) for n in lengths])[:len(recs)]
            files.append(os.path.join(tmp, f"{k}.qpos"))
            recs.tofile(files[-1])
        saved = train.LOAD_SLICE
        try:
            whole = train.load_records(files, args)
            train.LOAD_SLICE = 7
            sliced = train.load_records(files, args)
        finally:
            train.LOAD_SLICE = saved
    same = all(np.array_equal(a, b) for a, b in zip(whole[:2], sliced[:2])) and whole[2] == sliced[2]
    ok = same and len(whole[1]) > 0 and len(whole[0]) > 0
    print(f"loading in slices: {len(sliced[0])} training, {len(sliced[1])} validation records in {sliced[2]} games",
          "ok" if ok else "FAIL")
    return 0 if ok else 1


def init_check():
    """A run started from a network file must begin at that network: exported again at
    once it gives the same bytes (sizes 64x16, flip off, and 128x16, flip on)."""
    failures = 0
    torch.manual_seed(3)
    files = {}
    with tempfile.TemporaryDirectory() as tmp:
        for h, l in ((64, 16), (128, 16)):
            model = train.Model(h, l, True, True)
            with torch.no_grad():
                model.ft.weight.normal_(0.0, 0.05)
                model.ft_b.uniform_(-0.3, 0.6)
                model.l1.bias.uniform_(-0.5, 0.5)
            first = files[h] = train.export(model, os.path.join(tmp, f"a{h}"))
            again = train.export(train.load_network(train.Model(h, l, True, True), first), os.path.join(tmp, f"b{h}"))
            ok = open(first, "rb").read() == open(again, "rb").read()
            print(f"start from a {h}x{l} network file: export", "same" if ok else "differs", "ok" if ok else "FAIL")
            failures += not ok
        # The same 128x16 file widened to 128x24 must score every position as before.
        recs = sample_records(200, 5)
        w, b, s, _, _ = train.batch_tensors(recs, netfile.SUPPORTED[(128, 16)], True, offsets=True)
        scores = []
        for l in (16, 24):
            m = train.load_network(train.Model(128, l, True, True), files[128])
            with torch.no_grad():
                scores.append(m(w, b, s).numpy())
        diff = float(np.abs(scores[0] - scores[1]).max())
        ok = diff < 1e-3
        print(f"start from a 128x16 network file in a 128x24 run: max score difference {diff:.2g}", "ok" if ok else "FAIL")
        failures += not ok
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--batch-lib", default=train.BatchLib.DEFAULT, help="compiled batch builder to check")
    args = ap.parse_args()
    failures = batch_lib_check(args.batch_lib)
    torch.manual_seed(1)
    for h, l in ((64, 16), (256, 24)):
        model = train.Model(h, l, True, True)
        with torch.no_grad():
            model.ft.weight.normal_(0.0, 0.05)
        recs = sample_records(300, h)
        boards = train.mirror_files(recs["board"], np.arange(len(recs)) % 2 == 0)
        w, b, s, sc, r = train.batch_tensors(recs, model.flip, True, boards, True)
        # Random output weights, so that the gradient rows are not exact small integers.
        cw, cb = torch.randn(len(recs), h), torch.randn(len(recs), h)
        grads = []
        for reference in (False, True):
            model.zero_grad(set_to_none=True)
            if reference:
                rows = lambda bag: model.ft(bag.indices, bag.offsets)         # noqa: E731
            else:
                rows = lambda bag: train.BagSum.apply(model.ft.weight, bag)   # noqa: E731
            out = (rows(w) * cw + rows(b) * cb).sum()
            out.backward()
            grads.append(model.ft.weight.grad.clone())
        diff = float((grads[0] - grads[1]).abs().max())
        ok = diff < 1e-3 and float(grads[1].abs().sum()) > 0
        print(f"{h}x{l}: transformer gradient max |diff| {diff:.2e}", "ok" if ok else "FAIL")
        failures += not ok
    # A few steps on one batch must lower its loss.
    model = train.Model(64, 16, True, True)
    opt = torch.optim.Adam(model.parameters(), lr=3e-3)
    recs = sample_records(512, 7)
    w, b, s, sc, r = train.batch_tensors(recs, model.flip, True, None, True)
    losses = []
    for _ in range(30):
        loss = train.loss_fn(model(w, b, s), sc, r, 0.75, 160.0)
        opt.zero_grad(set_to_none=True)
        loss.backward()
        opt.step()
        losses.append(float(loss))
    ok = losses[-1] < 0.8 * losses[0]
    print(f"loss {losses[0]:.5f} -> {losses[-1]:.5f}", "ok" if ok else "FAIL")
    failures += not ok
    failures += slice_check()
    failures += init_check()
    failures += resume_check()
    print("all passed" if not failures else f"{failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
