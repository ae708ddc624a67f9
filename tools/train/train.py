#!/usr/bin/python3
"""Trains a HalfKP network on position records and exports it for the engine.

    train.py train --data DIR_OR_FILES... --out RUN_DIR [options]
    train.py export CHECKPOINT OUT_DIR        (also done at the end of train)

Model: 41024 -> H x 2 -> L -> L -> 1 with the engine's clipped activations,
plus a king-independent piece-square set (641 rows) per perspective that is
added to every king's rows at export. See README.md for the recipe.
"""
import argparse
import concurrent.futures
import ctypes
import glob
import json
import math
import os
import signal
import sys
import time
import warnings

import numpy as np
import torch
import torch.nn as nn

import halfkp
import netfile
import nnue_ref

# Sparse CSR tensors are marked beta in this torch; the one product used here is checked
# against the EmbeddingBag gradient by test_train.py.
warnings.filterwarnings("ignore", message="Sparse CSR tensor support is in beta")


def keep_freed_memory():
    """Every batch allocates tensors of tens of megabytes. glibc serves those with fresh
    mmaps and hands them back on free, so each batch page-faulted its memory in again
    (zeroed by the kernel): half the time of a 256-wide batch. Raising the mmap threshold
    to its maximum and never trimming keeps the freed blocks for the next batch."""
    try:
        libc = ctypes.CDLL("libc.so.6")
    except OSError:
        return
    M_TRIM_THRESHOLD, M_TOP_PAD, M_MMAP_THRESHOLD = -1, -2, -3
    libc.mallopt(M_MMAP_THRESHOLD, 32 << 20)
    libc.mallopt(M_TRIM_THRESHOLD, 1 << 30)
    libc.mallopt(M_TOP_PAD, 256 << 20)


FACTOR_BASE = halfkp.FEATURES                 # rows 41024 .. 41664: piece codes 0..640
ROWS = halfkp.FEATURES + halfkp.CODES
OFFSET_BASE = ROWS                             # king-offset factor rows follow (--king-offsets)
OFFSETS = 10 * 15 * 15                         # piece kind x rank offset x file offset from the king
PAD = -1                                      # fill value of unused feature slots


def transformer_rows(offsets):
    """Rows of the transformer: king-relative and factor rows, and the king-offset set."""
    return ROWS + (OFFSETS if offsets else 0)


def fake_quant(w, steps):
    return w + (torch.round(w * steps) / steps - w).detach()


class Model(nn.Module):
    def __init__(self, h=256, l=24, factorise=True, offsets=False):
        super().__init__()
        self.h, self.l, self.factorise, self.offsets = h, l, factorise, offsets
        self.flip = netfile.SUPPORTED[(h, l)]
        self.ft = nn.EmbeddingBag(transformer_rows(offsets), h, mode="sum")
        self.ft_b = nn.Parameter(torch.full((h,), 0.25))
        self.l1 = nn.Linear(2 * h, l)
        self.l2 = nn.Linear(l, l)
        self.out = nn.Linear(l, 1)
        with torch.no_grad():
            self.ft.weight.normal_(0.0, 0.04)
            self.ft.weight[FACTOR_BASE:] = 0.0
            # Wide enough that the stored 1/64 steps are small against the weights.
            self.l1.weight.uniform_(-0.15, 0.15)
            self.l2.weight.uniform_(-0.5, 0.5)
            self.out.weight.uniform_(-0.3, 0.3)
            self.out.bias.zero_()

    def forward(self, white, black, stm):
        """white, black: the Bags of each position's active rows."""
        aw = BagSum.apply(self.ft.weight, white) + self.ft_b
        ab = BagSum.apply(self.ft.weight, black) + self.ft_b
        black_to_move = stm.bool().unsqueeze(1)
        us = torch.where(black_to_move, ab, aw)
        them = torch.where(black_to_move, aw, ab)
        x = torch.clamp(torch.cat([us, them], dim=1), 0.0, 1.0)
        # The small layers see their weights rounded to the stored steps (1/64 and
        # 1/127); the gradient passes the rounding unchanged.
        a1 = torch.clamp(nn.functional.linear(x, fake_quant(self.l1.weight, 64.0), self.l1.bias), 0.0, 1.0)
        a2 = torch.clamp(nn.functional.linear(a1, fake_quant(self.l2.weight, 64.0), self.l2.bias), 0.0, 1.0)
        out = nn.functional.linear(a2, fake_quant(self.out.weight, 127.0), self.out.bias)
        return out.squeeze(1) * netfile.OUT_CP

    @torch.no_grad()
    def clip_weights(self, transformer=False):
        """Keeps the weights inside what the stored integer types hold."""
        self.l1.weight.clamp_(-netfile.W1_MAX, netfile.W1_MAX)
        self.l2.weight.clamp_(-netfile.W2_MAX, netfile.W2_MAX)
        self.out.weight.clamp_(-netfile.W3_MAX, netfile.W3_MAX)
        if transformer:
            # Accumulators are 16-bit in the engine (127 per unit): keep rows far inside.
            # Costs a pass over every row, so it runs once per epoch; the bound never
            # comes near binding in practice.
            self.ft.weight.clamp_(-8.0, 8.0)

    @torch.no_grad()
    def float_weights(self):
        """Float weights of the exported network, with the factor set folded in."""
        w = self.ft.weight.detach().double().numpy()
        ft_w = w[:halfkp.FEATURES].reshape(64, halfkp.CODES, self.h).copy()
        if self.factorise:
            ft_w += w[FACTOR_BASE:FACTOR_BASE + halfkp.CODES][None, :, :]
        if self.offsets:
            k = np.arange(64)[:, None]
            code = np.arange(1, halfkp.CODES)[None, :]
            rows = OFFSET_BASE + offset_rows(k, code)
            ft_w[:, 1:, :] += w[rows]
        return dict(
            ft_w=ft_w.reshape(halfkp.FEATURES, self.h), ft_b=self.ft_b.detach().double().numpy(),
            w1=self.l1.weight.detach().double().numpy(), b1=self.l1.bias.detach().double().numpy(),
            w2=self.l2.weight.detach().double().numpy(), b2=self.l2.bias.detach().double().numpy(),
            w3=self.out.weight.detach().double().numpy()[0], b3=float(self.out.bias.detach()[0]))


def widened(fw, k, model):
    """The small layers of float weights fw (k units) grown to the model's width."""
    l = model.l
    w1 = model.l1.weight.detach().double().numpy().copy()
    b1 = model.l1.bias.detach().double().numpy().copy()
    w1[:k], b1[:k] = fw["w1"], fw["b1"]
    w2 = model.l2.weight.detach().double().numpy().copy()
    b2 = model.l2.bias.detach().double().numpy().copy()
    w2[:k, :] = 0.0
    w2[:k, :k], b2[:k] = fw["w2"], fw["b2"]
    w3 = np.zeros(l)
    w3[:k] = np.asarray(fw["w3"]).reshape(k)
    return dict(fw, w1=w1, b1=b1, w2=w2, b2=b2, w3=w3)


def load_network(model, path):
    """Sets model to the network file at path, so that its export gives back that file.
    With the factor set, each piece code's mean row over the king squares goes to its
    factor row and the king-relative rows keep the rest, the split the transformer decay
    tends to; the king-offset rows start at zero. A file with the run's transformer width
    and narrower small layers widens them: its units keep their weights, the new ones
    start from the model's own random weights but feed nothing yet (zero weights into the
    old units and into the output), so the model begins at the file's scores. Returns the
    model."""
    try:
        net = netfile.load(path)
    except (OSError, netfile.NetFormatError) as e:
        raise SystemExit(f"--init {path}: {e}")
    h, l = model.h, model.l
    if net["h"] != h or net["l"] > l or netfile.SUPPORTED[(h, net["l"])] != model.flip:
        raise SystemExit(f"{path} is a {net['h']}x{net['l']} network, the run is {h}x{l} (a start file needs "
                         "the run's transformer width, small layers no wider and the same board flip)")
    fw = netfile.dequantise(net)
    if net["l"] < l:
        fw = widened(fw, net["l"], model)
    ft = fw["ft_w"].reshape(64, halfkp.CODES, h)
    rows = np.zeros((transformer_rows(model.offsets), h), dtype=np.float64)
    if model.factorise:
        shared = ft.mean(axis=0)
        rows[FACTOR_BASE:FACTOR_BASE + halfkp.CODES] = shared
        ft = ft - shared[None, :, :]
    rows[:halfkp.FEATURES] = ft.reshape(halfkp.FEATURES, h)
    t = lambda a: torch.tensor(np.asarray(a), dtype=torch.float32)  # noqa: E731
    with torch.no_grad():
        model.ft.weight.copy_(t(rows))
        model.ft_b.copy_(t(fw["ft_b"]))
        model.l1.weight.copy_(t(fw["w1"]))
        model.l1.bias.copy_(t(fw["b1"]))
        model.l2.weight.copy_(t(fw["w2"]))
        model.l2.bias.copy_(t(fw["b2"]))
        model.out.weight.copy_(t(fw["w3"]).reshape(1, l))
        model.out.bias.copy_(t([fw["b3"]]))
    return model


# ---------------------------------------------------------------- data

def record_files(paths):
    """The .qpos files named in paths: each a file, or a folder whose .qpos files all count."""
    files = []
    for path in paths:
        files += sorted(glob.glob(os.path.join(path, "*.qpos"))) if os.path.isdir(path) else [path]
    if not files:
        raise SystemExit("no record files found")
    return files


LOAD_SLICE = 1 << 22       # records filtered at a time while loading


def load_records(files, args):
    """Kept records of all files, split by whole games (numbered uniquely across files)
    into training and validation records, both in file order; also the number of
    validation games. Each file is filtered a slice at a time, so memory holds little
    more than the kept records even for files larger than it."""
    tr, val, val_games = [], [], []
    next_game = 0
    total = 0
    for f in files:
        records = halfkp.read_records(f)
        total += len(records)
        last_ply = None
        for start in range(0, len(records), LOAD_SLICE):
            r = np.asarray(records[start:start + LOAD_SLICE])
            g = halfkp.game_ids(r) + next_game
            if last_ply is not None and int(r["ply"][0]) == last_ply + 1:
                g -= 1                       # the slice goes on with the previous game
            next_game = int(g[-1]) + 1
            last_ply = int(r["ply"][-1])
            keep = (r["flags"] & (halfkp.FLAG_CHECK | halfkp.FLAG_MATE)) == 0
            if not args.keep_tactical:
                keep &= (r["flags"] & (halfkp.FLAG_CAPTURE | halfkp.FLAG_PROMO)) == 0
            keep &= np.abs(r["score"].astype(np.int32)) <= args.max_score
            keep &= r["ply"] >= args.min_ply
            keep &= r["result"] <= 2
            keep &= halfkp.check_boards(r["board"])
            to_val = halfkp.split_by_game(g, args.val_fraction, args.seed)
            tr.append(r[keep & ~to_val])
            val.append(r[keep & to_val])
            val_games.append(np.unique(g[keep & to_val]))
            del r, g, keep, to_val
    kept = sum(len(x) for x in tr) + sum(len(x) for x in val)
    print(f"records: {total} read, {kept} kept, {next_game} games", flush=True)
    tr = np.concatenate(tr) if tr else np.zeros(0, dtype=halfkp.RECORD)
    val = np.concatenate(val) if val else np.zeros(0, dtype=halfkp.RECORD)
    games = np.unique(np.concatenate(val_games)).size if val_games else 0
    return tr, val, games


class BatchLib:
    """The compiled batch builder (batch_features.cpp, CMake target quorix_trainbatch):
    the same rows and incidence matrices as the numpy code below and the same transformer
    gradient as torch's sparse product, several times faster, and run without the
    interpreter lock, so the loader thread overlaps the training step. Without the library
    the numpy and torch code do the work."""
    DEFAULT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "release",
                           "libquorix_trainbatch.so")
    lib = None

    @classmethod
    def load(cls, path):
        """Loads the library at path ("none": the numpy code); returns a line for the log."""
        cls.lib = None
        if path == "none":
            return "batch builder: numpy"
        try:
            lib = ctypes.CDLL(path)
        except OSError:
            return (f"batch builder: numpy ({path} not found; "
                    "`cmake --build build/release --target quorix_trainbatch` builds it)")
        f = lib.qx_batch_rows
        f.restype = ctypes.c_int64
        f.argtypes = [ctypes.c_void_p, ctypes.c_int64, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                      ctypes.c_int64] + [ctypes.c_void_p] * 8
        g = lib.qx_rows_gradient
        g.restype = None
        g.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64, ctypes.c_void_p, ctypes.c_int64,
                      ctypes.c_void_p, ctypes.c_int]
        cls.lib, cls.gradient = f, g
        return f"batch builder: compiled ({os.path.normpath(path)})"

    @classmethod
    def bags(cls, boards, flip, factorise, offsets, rows):
        boards = np.ascontiguousarray(boards, dtype=np.uint8)
        n = len(boards)
        per = MAX_ROWS_PER_POSITION * n
        out = [(np.empty(per, np.int64), np.empty(n + 1, np.int64), np.empty(rows + 1, np.int64),
                np.empty(per, np.int64)) for _ in range(2)]
        ptrs = [a.ctypes.data for side in out for a in side]
        used = cls.lib(boards.ctypes.data, n, int(flip), int(factorise), int(offsets), rows, *ptrs)
        if used < 0:
            raise ValueError("a feature row falls outside the transformer")
        return [Bag.built(flat[:used], start[:n], crow, col[:used], rows) for flat, start, crow, col in out]


MAX_ROWS_PER_POSITION = 3 * halfkp.MAX_PIECES     # king-relative, factor and king-offset rows


class Bag:
    """The active transformer rows of N positions: flattened indices, the offset of each
    position's run, and (built on first use) the transposed incidence matrix that the
    backward pass multiplies the output gradient with."""

    @classmethod
    def built(cls, flat, starts, crow, col, rows):
        """A bag whose incidence matrix the compiled builder has made already (as arrays: its
        gradient loop reads them; the sparse tensor is made only if asked for)."""
        bag = cls.__new__(cls)
        bag.flat = flat
        bag.indices = torch.from_numpy(flat)
        bag.offsets = torch.from_numpy(starts)
        bag._transposed = None
        bag.csr = (crow, col)
        return bag

    def rows_gradient(self, rows, grad):
        """The transformer's weight gradient: the transposed incidence matrix times the
        output gradient; done by the compiled builder's loop for its own bags (the same sums
        in the same order, without the sparse product's overhead)."""
        csr = self.csr
        if csr is None or grad.dtype != torch.float32:
            return self.transposed(rows) @ grad
        grad = grad.contiguous()
        out = torch.empty(rows, grad.shape[1])
        BatchLib.gradient(csr[0].ctypes.data, csr[1].ctypes.data, rows, grad.data_ptr(), grad.shape[1],
                          out.data_ptr(), torch.get_num_threads())
        return out

    def __init__(self, idx):
        mask = idx != PAD
        counts = mask.sum(axis=1)
        offsets = np.zeros(len(idx), dtype=np.int64)
        np.cumsum(counts[:-1], out=offsets[1:])
        self.flat = idx[mask]
        self.positions = np.repeat(np.arange(len(idx), dtype=np.int64), counts)
        self.indices = torch.from_numpy(self.flat)
        self.offsets = torch.from_numpy(offsets)
        self._transposed = None
        self.csr = None

    def transposed(self, rows):
        """rows x N CSR matrix with a 1 where a row is active in a position. A row occurs
        at most once per position, so sorting by row (a stable radix sort while the row
        numbers fit 16 bits) leaves each row's positions in order and no duplicates."""
        if self._transposed is None:
            if self.csr is not None:            # made by the compiled builder
                crow, col = self.csr
            else:
                key = self.flat.astype(np.uint16) if rows <= 65536 else self.flat
                order = np.argsort(key, kind="stable")
                crow = np.zeros(rows + 1, dtype=np.int64)
                np.cumsum(np.bincount(self.flat, minlength=rows), out=crow[1:])
                col = self.positions[order]
            self._transposed = torch.sparse_csr_tensor(torch.from_numpy(crow), torch.from_numpy(col),
                                                       torch.ones(len(col)), (rows, len(self.offsets)))
        return self._transposed


class BagSum(torch.autograd.Function):
    """Sum of each position's active transformer rows. The same forward as an
    EmbeddingBag; the weight gradient is one sparse-times-dense product, several times
    faster on the CPU than the EmbeddingBag backward and the same sums."""

    @staticmethod
    def forward(ctx, weight, bag):
        ctx.bag, ctx.rows = bag, weight.shape[0]
        return nn.functional.embedding_bag(bag.indices, weight, bag.offsets, mode="sum")

    @staticmethod
    def backward(ctx, grad):
        return ctx.bag.rows_gradient(ctx.rows, grad.contiguous()), None


def mirror_files(boards, rows):
    """Boards with the given rows reflected left to right (file a <-> h): the same game
    value, since the features know nothing of castling rights."""
    out = boards.copy()
    out[rows] = boards[rows].reshape(-1, 8, 8)[:, :, ::-1].reshape(-1, 64)
    return out


def offset_rows(k, code):
    """King-offset factor row (0 .. OFFSETS-1) of a piece code seen from a king square."""
    kind, sq = (code - 1) // 64, (code - 1) % 64
    return kind * 225 + ((sq >> 3) - (k >> 3) + 7) * 15 + ((sq & 7) - (k & 7) + 7)


def batch_tensors(recs, flip, factorise=True, boards=None, offsets=False, numpy_only=False):
    if boards is None:
        boards = recs["board"]
    stm = recs["stm"].astype(np.int64)
    score = recs["score"].astype(np.float32)
    result = recs["result"].astype(np.float32) / 2.0
    result = np.where(stm == 1, 1.0 - result, result).astype(np.float32)   # side to move's view
    tail = (torch.from_numpy(stm), torch.from_numpy(score), torch.from_numpy(result))
    if BatchLib.lib is not None and not numpy_only:
        return (*BatchLib.bags(boards, flip, factorise, offsets, transformer_rows(offsets)), *tail)
    white, black, cw, cb = halfkp.features(boards, flip, PAD)
    extra_w, extra_b = [], []
    if factorise:
        # King-relative rows plus the factor rows (code c -> FACTOR_BASE + c).
        extra_w.append(np.where(cw == PAD, PAD, FACTOR_BASE + cw))
        extra_b.append(np.where(cb == PAD, PAD, FACTOR_BASE + cb))
    if offsets:
        # Rows shared by every king square: the piece kind and its offset from the king.
        for idx, extra in ((white, extra_w), (black, extra_b)):
            k, code = idx // halfkp.CODES, idx % halfkp.CODES
            extra.append(np.where(idx == PAD, PAD, OFFSET_BASE + offset_rows(k, code)))
    if extra_w:
        white = np.concatenate([white] + extra_w, axis=1)
        black = np.concatenate([black] + extra_b, axis=1)
    return (Bag(white), Bag(black), *tail)


def loss_fn(pred_cp, score, result, lam, k):
    target = lam * torch.sigmoid(score / k) + (1.0 - lam) * result
    return torch.mean((torch.sigmoid(pred_cp / k) - target) ** 2)


@torch.no_grad()
def evaluate(model, recs, args, limit=200000):
    model.eval()
    recs = recs[:limit]
    total, n = 0.0, 0
    for i in range(0, len(recs), 16384):
        w, b, s, sc, r = batch_tensors(recs[i:i + 16384], model.flip, model.factorise, offsets=model.offsets)
        total += float(loss_fn(model(w, b, s), sc, r, args.lam, args.k)) * len(sc)
        n += len(sc)
    model.train()
    return total / max(n, 1)


# ---------------------------------------------------------------- export

def export(model, out_dir, sample=None):
    """Writes the quantised network (content-named) and its packed blob; returns the path."""
    q = netfile.quantise(**model.float_weights())
    plain = netfile.to_bytes(q)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, netfile.content_name(plain))
    with open(path, "wb") as f:
        f.write(plain)
    if sample is not None and len(sample):
        # How far the quantised network is from the float one on real positions.
        w, b, s, _, _ = batch_tensors(sample, model.flip, model.factorise, offsets=model.offsets)
        with torch.no_grad():
            fl = model.eval()(w, b, s).numpy()
        model.train()
        qv = nnue_ref.forward(q, sample["board"], sample["stm"])["nnue"]
        d = np.abs(qv - fl)
        print(f"export: float vs quantised cp: mean |diff| {d.mean():.2f}, max {d.max():.1f}; "
              f"mean |eval| {np.abs(fl).mean():.1f}", flush=True)
    print(f"export: {path} ({len(plain)} bytes)", flush=True)
    return path


# ---------------------------------------------------------------- progress

def clock(seconds):
    seconds = int(max(0, seconds))
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


class Progress:
    """A line every `every` seconds inside an epoch: positions done, positions per
    second and the time left of the epoch and of the run (whole epochs measured so
    far, validation included, or the positions left at this epoch's rate)."""

    def __init__(self, epochs, per_epoch, every, time_limit_s):
        self.epochs, self.per_epoch, self.every, self.limit = epochs, per_epoch, every, time_limit_s
        self.start = time.time()
        self.epoch_seconds = []

    def begin_epoch(self, epoch, seen=0):
        """seen: positions of the epoch done before (a resumed run), left out of the rate."""
        self.epoch, self.t0, self.seen0 = epoch, time.time(), seen
        self.last = self.t0

    def update(self, seen):
        now = time.time()
        if not self.every or now - self.last < self.every or seen == 0:
            return
        self.last = now
        rate = (seen - self.seen0) / max(now - self.t0, 1e-9)
        if rate <= 0:
            return
        epoch_left = (self.per_epoch - seen) / rate
        later = self.epochs - self.epoch
        per_epoch_s = (sum(self.epoch_seconds) / len(self.epoch_seconds) if self.epoch_seconds
                       else self.per_epoch / rate)
        run_left = epoch_left + later * per_epoch_s
        if self.limit:
            run_left = min(run_left, max(0.0, self.limit - (now - self.start)))
        print(f"epoch {self.epoch}/{self.epochs}: {seen}/{self.per_epoch} positions "
              f"({100.0 * seen / self.per_epoch:.1f}%), {rate:.0f} pos/s, epoch left {clock(epoch_left)}, "
              f"run left {clock(run_left)}", flush=True)

    def end_epoch(self):
        # A resumed epoch ran only its rest here: count it as a whole epoch at its rate.
        part = (self.per_epoch - self.seen0) / self.per_epoch
        self.epoch_seconds.append((time.time() - self.t0) / max(part, 1e-9))


# ---------------------------------------------------------------- main

SHAPE_ARGS = ("hidden", "layer", "no_factoriser", "king_offsets", "data", "batch", "seed", "val_fraction",
              "max_positions", "max_score", "min_ply", "keep_tactical", "mirror")


class Stop:
    """Set by SIGTERM/SIGINT: the loop saves where it is and ends at the next batch."""
    requested = False

    @staticmethod
    def handler(signum, frame):
        Stop.requested = True


def save_resume(path, args, model, opt, sched, state):
    """Everything a later `--resume` needs to go on exactly where this run stands:
    weights, optimiser moments, schedule, the random generator's states and the position in
    the epoch. Written to a temporary name first, so a kill leaves the previous file whole."""
    tmp = path + ".tmp"
    torch.save({"args": vars(args), "model": model.state_dict(), "opt": opt.state_dict(),
                "sched": sched.state_dict(), **state}, tmp)
    os.replace(tmp, path)


def train(args):
    keep_freed_memory()
    torch.manual_seed(args.seed)
    torch.set_num_threads(args.threads)
    print(BatchLib.load(args.batch_lib), flush=True)
    resume_path = os.path.join(args.out, "resume.pt")
    resumed = None
    Stop.requested = False
    if args.resume:
        if not os.path.exists(resume_path):
            raise SystemExit(f"--resume: {resume_path} not found")
        resumed = torch.load(resume_path)
        old = resumed["args"]
        changed = [k for k in SHAPE_ARGS if old.get(k) != vars(args).get(k)]
        if changed:
            raise SystemExit("--resume: the run was started with other " + ", ".join(changed))
    tr, val, val_games = load_records(record_files(args.data), args)
    if args.max_positions and len(tr) > args.max_positions:
        tr = tr[:args.max_positions]
    print(f"training {len(tr)} positions, validation {len(val)} ({val_games} games)", flush=True)
    if len(tr) == 0:
        raise SystemExit("no training positions left after filtering")
    model = Model(args.hidden, args.layer, not args.no_factoriser, args.king_offsets)
    if args.init and not resumed:
        if args.init.endswith(".nnue"):
            load_network(model, args.init)
        else:
            model.load_state_dict(torch.load(args.init)["model"])
        print(f"starting from {args.init}", flush=True)
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    sched = torch.optim.lr_scheduler.StepLR(opt, step_size=max(1, args.lr_step), gamma=args.lr_gamma)
    os.makedirs(args.out, exist_ok=True)
    rng = np.random.default_rng(args.seed)
    history = []
    best = math.inf
    first_epoch = 1
    if resumed:
        model.load_state_dict(resumed["model"])
        opt.load_state_dict(resumed["opt"])
        sched.load_state_dict(resumed["sched"])
        history, best, first_epoch = resumed["history"], resumed["best"], resumed["epoch"]
        print(f"resuming epoch {first_epoch} at position {resumed['batch_start']} of {len(tr)}", flush=True)

    def resume_point(epoch, batch_start, rng_epoch, run_loss, seen, seconds, rng_now=None):
        save_resume(resume_path, args, model, opt, sched, dict(
            epoch=epoch, batch_start=batch_start, rng_epoch=rng_epoch,
            rng_now=rng_now if rng_now is not None else rng.bit_generator.state,
            run_loss=run_loss, seen=seen, epoch_seconds=seconds, history=history, best=best))

    rows = model.ft.weight.shape[0]
    loader = concurrent.futures.ThreadPoolExecutor(max_workers=1)

    def prepare(i, flips):
        """The tensors of the batch at i of the epoch's order, the backward pass's
        incidence matrices included: the numpy work of a batch, done on the loader thread
        while the previous batch trains."""
        idx = np.sort(perm[i:i + args.batch])
        part = tr[idx]
        boards = mirror_files(part["board"], flips) if flips is not None else None
        tensors = batch_tensors(part, model.flip, model.factorise, boards, model.offsets)
        for bag in tensors[:2]:
            if bag.csr is None:        # the compiled builder's bags need no sparse tensor
                bag.transposed(rows)
        return len(idx), tensors

    def submit(i):
        """Starts the batch at i; returns the random state before its mirror draws (the state a
        resume point at i must hold) and the pending batch. The draws stay on this thread, in
        batch order, so the random stream is the same as without the loader thread."""
        state = rng.bit_generator.state
        flips = rng.random(min(args.batch, len(perm) - i)) < 0.5 if args.mirror else None
        return state, loader.submit(prepare, i, flips)

    start = time.time()
    stopping = False
    old_handlers = {sig: signal.signal(sig, Stop.handler) for sig in (signal.SIGTERM, signal.SIGINT)}
    progress = Progress(args.epochs, len(tr), args.progress, args.time_limit * 60)
    last_save = time.time()
    done_here = 0
    for epoch in range(first_epoch, args.epochs + 1):
        t0 = time.time()
        at = resumed if resumed and epoch == first_epoch else None
        if at:
            rng.bit_generator.state = at["rng_epoch"]
        epoch_rng = rng.bit_generator.state
        perm = rng.permutation(len(tr))
        run_loss, seen, begin, earlier_s = 0.0, 0, 0, 0.0
        if at:
            rng.bit_generator.state = at["rng_now"]
            run_loss, seen, begin, earlier_s = at["run_loss"], at["seen"], at["batch_start"], at["epoch_seconds"]
        progress.begin_epoch(epoch, seen)
        pending = submit(begin) if begin < len(perm) else None
        for i in range(begin, len(perm), args.batch):
            n, (w, b, s, sc, r) = pending[1].result()
            pending = submit(i + args.batch) if i + args.batch < len(perm) else None
            loss = loss_fn(model(w, b, s), sc, r, args.lam, args.k)
            opt.zero_grad(set_to_none=True)
            loss.backward()
            opt.step()
            if args.ft_decay:
                # Decoupled decay of the king-relative rows only: a row seen in few positions
                # shrinks towards the shared factor rows instead of fitting their noise.
                with torch.no_grad():
                    model.ft.weight[:halfkp.FEATURES].mul_(1.0 - opt.param_groups[0]["lr"] * args.ft_decay)
            model.clip_weights()
            run_loss += float(loss) * n
            seen += n
            progress.update(seen)
            out_of_time = args.time_limit and time.time() - start > args.time_limit * 60
            done_here += n
            stopping = bool(Stop.requested or out_of_time or (args.stop_after and done_here >= args.stop_after))
            if stopping or (args.checkpoint_minutes and time.time() - last_save > args.checkpoint_minutes * 60):
                resume_point(epoch, i + args.batch, epoch_rng, run_loss, seen, earlier_s + time.time() - t0,
                             pending[0] if pending else None)
                last_save = time.time()
            if stopping:
                break
        if stopping and Stop.requested:
            print(f"stopped by a signal in epoch {epoch}; continue with --resume", flush=True)
            break
        model.clip_weights(transformer=True)
        sched.step()
        dt = earlier_s + time.time() - t0
        vl = evaluate(model, val, args) if len(val) else float("nan")
        progress.end_epoch()
        history.append({"epoch": epoch, "train_loss": run_loss / max(seen, 1), "val_loss": vl,
                        "positions": seen, "seconds": dt, "pos_per_s": seen / dt})
        print(f"epoch {epoch}: train {run_loss / max(seen, 1):.6f} val {vl:.6f} "
              f"{seen / dt:.0f} pos/s {dt:.0f}s lr {opt.param_groups[0]['lr']:.2e}", flush=True)
        torch.save({"args": vars(args), "model": model.state_dict()}, os.path.join(args.out, "last.pt"))
        if vl < best:
            best = vl
            torch.save({"args": vars(args), "model": model.state_dict()}, os.path.join(args.out, "best.pt"))
        if stopping:
            print("stopped (time limit or --stop-after); continue with --resume", flush=True)
            break
        resume_point(epoch + 1, 0, rng.bit_generator.state, 0.0, 0, 0.0)
        last_save = time.time()
    loader.shutdown()
    for sig, h in old_handlers.items():
        signal.signal(sig, h)
    if not os.path.exists(os.path.join(args.out, "best.pt" if len(val) else "last.pt")):
        return 0                    # stopped before the first epoch ended: nothing to export yet
    ck = torch.load(os.path.join(args.out, "best.pt" if len(val) else "last.pt"))
    model.load_state_dict(ck["model"])
    path = export(model, args.out, val[:4096] if len(val) else tr[:4096])
    with open(os.path.join(args.out, "summary.json"), "w") as f:
        json.dump({"args": vars(args), "history": history, "best_val_loss": best, "network": path,
                   "train_positions": int(len(tr)), "val_positions": int(len(val)),
                   "minutes": sum(h["seconds"] for h in history) / 60}, f, indent=1)
    return 0


def export_cmd(args):
    ck = torch.load(args.checkpoint)
    a = ck["args"]
    model = Model(a["hidden"], a["layer"], not a["no_factoriser"], a.get("king_offsets", False))
    model.load_state_dict(ck["model"])
    export(model, args.out_dir)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    t = sub.add_parser("train")
    t.add_argument("--data", nargs="+", required=True, help=".qpos files or folders of them")
    t.add_argument("--out", required=True, help="run folder (checkpoints, summary, exported network)")
    t.add_argument("--hidden", type=int, default=256)
    t.add_argument("--layer", type=int, default=24)
    t.add_argument("--no-factoriser", action="store_true")
    t.add_argument("--ft-decay", type=float, default=0.0,
                   help="decoupled weight decay of the king-relative transformer rows (per unit learning rate)")
    t.add_argument("--king-offsets", action="store_true",
                   help="a second factor set: piece kind and its offset from the king, shared by all king squares")
    t.add_argument("--init", help="checkpoint or .nnue network whose weights to start from (same sizes; "
                   "a new schedule)")
    t.add_argument("--resume", action="store_true",
                   help="go on with the run in --out exactly where it stopped (its resume.pt)")
    t.add_argument("--checkpoint-minutes", type=float, default=10.0,
                   help="minutes between resume points inside an epoch (0: only at epoch ends)")
    t.add_argument("--stop-after", type=int, default=0,
                   help="stop (as at the time limit) after this many positions of this invocation")
    t.add_argument("--epochs", type=int, default=20)
    t.add_argument("--batch", type=int, default=8192)
    t.add_argument("--lr", type=float, default=1e-3)
    t.add_argument("--lr-step", type=int, default=8, help="epochs between learning-rate drops")
    t.add_argument("--lr-gamma", type=float, default=0.3)
    t.add_argument("--lam", type=float, default=0.75, help="weight of the search score against the result")
    t.add_argument("--k", type=float, default=160.0, help="centipawns per unit of the win-probability sigmoid")
    t.add_argument("--max-score", type=int, default=3000)
    t.add_argument("--min-ply", type=int, default=0)
    t.add_argument("--keep-tactical", action="store_true", help="keep positions whose move was a capture/promotion")
    t.add_argument("--mirror", action="store_true", help="reflect a random half of each batch left to right")
    t.add_argument("--val-fraction", type=float, default=0.05)
    t.add_argument("--max-positions", type=int, default=0)
    t.add_argument("--time-limit", type=float, default=0, help="minutes of this invocation")
    t.add_argument("--threads", type=int, default=2)
    t.add_argument("--batch-lib", default=BatchLib.DEFAULT,
                   help="compiled batch builder (default: the release build's); none: numpy")
    t.add_argument("--seed", type=int, default=1)
    t.add_argument("--progress", type=float, default=30.0,
                   help="seconds between progress lines within an epoch (0: none)")
    e = sub.add_parser("export")
    e.add_argument("checkpoint")
    e.add_argument("out_dir")
    args = ap.parse_args(argv)
    return train(args) if args.cmd == "train" else export_cmd(args)


if __name__ == "__main__":
    sys.exit(main())
