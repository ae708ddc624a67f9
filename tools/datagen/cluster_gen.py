#!/usr/bin/python3
"""Plays a self-play generation on a Dask cluster and gathers its game files.

    cluster_gen.py OUTDIR --binary QUORIX_DATAGEN --nodes N --seed S --games G
                   [--games-per-task T] [--weights FILE] [--eval network|classical]
                   [--prefix P] [--scheduler tcp://HOST:PORT | --local-workers W]

The generation is split into tasks of T games (the last one takes the rest); task i
runs `quorix_datagen gen` with seed S+i in a temporary folder of whichever worker takes
it and returns its one game file, P-s<S+i>-1.qgd. A game file depends only on the
binary, the network, the node budget, the seed and the game count, so the same
arguments give the same bytes on any cluster, or from `quorix_datagen gen` run by hand
with the same seed and --games/--games-per-file T.

The binary and the network travel by content: the client reads them once, each worker
keeps a copy named by its SHA-256 in its own work folder and checks the hash before
use. Workers need Python with Dask and the binary's runtime libraries, nothing else.

Game files come back to the client as bytes and are written as NAME.part, then
renamed: a folder holds finished files only. A task whose file is already in OUTDIR
is skipped, so an interrupted run resumes with the same arguments. A worker that dies
costs the tasks it was running; the scheduler gives them to another worker.
Without --scheduler a local cluster of W single-threaded worker processes is started
(W defaults to the number of cores). README.md has the recipe for several hosts.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

GAME_FILE_SUFFIX = ".qgd"


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def task_file_name(prefix, seed):
    """The one file a task writes: the generator's name for file 1 of that seed."""
    return f"{prefix}-s{seed}-1{GAME_FILE_SUFFIX}"


def split_tasks(first_seed, games, per_task):
    """(seed, games) of each task: per_task games each, the last one the rest."""
    tasks = []
    seed = first_seed
    while games > 0:
        n = min(per_task, games)
        tasks.append((seed, n))
        games -= n
        seed += 1
    return tasks


def format_duration(seconds):
    seconds = int(max(0, seconds))
    h, rest = divmod(seconds, 3600)
    m, s = divmod(rest, 60)
    return f"{h}h{m:02d}m" if h else f"{m}m{s:02d}s"


# ---------------------------------------------------------------- worker side

def _content(data):
    """A task whose result is its argument: the scheduler keeps the bytes and can
    recompute them if every worker holding them is lost."""
    return data


def _local_copy(folder, data, digest, name, mode):
    """Path of a worker-local copy of data, folder/<hash>/name, written once (the
    original name keeps the generator recognisable in ps and top)."""
    if sha256(data) != digest:
        raise RuntimeError(f"received content does not match its hash {digest}")
    where = os.path.join(folder, digest)
    os.makedirs(where, exist_ok=True)
    path = os.path.join(where, name)
    if os.path.exists(path):
        with open(path, "rb") as f:
            if sha256(f.read()) == digest:
                return path
    fd, tmp = tempfile.mkstemp(dir=where, suffix=".part")
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    os.chmod(tmp, mode)
    os.replace(tmp, path)
    return path


def _launcher(nice):
    """Commands put before the generator's: it must not outlive a worker that is killed
    (setpriv asks the kernel for SIGKILL when the thread that started it ends; a
    pre-exec hook in Python would not be safe in the worker's threaded process), and it
    may run at a lower priority."""
    cmd = []
    setpriv = shutil.which("setpriv")
    if setpriv:
        cmd += [setpriv, "--pdeathsig", "KILL", "--"]
    if nice:
        cmd += [shutil.which("nice") or "nice", "-n", str(nice)]
    return cmd


def run_generator(task, binary, network):
    """Runs on a worker: plays one task's games and returns its game file's bytes."""
    try:
        from distributed import get_worker
        base = get_worker().local_directory
    except (ImportError, ValueError):
        base = tempfile.gettempdir()
    blobs = os.path.join(base, "quorix-content")
    os.makedirs(blobs, exist_ok=True)
    exe = _local_copy(blobs, binary, task["binary_sha"], task["binary_name"], 0o755)
    work = tempfile.mkdtemp(prefix=f"{task['prefix']}-s{task['seed']}-", dir=base)
    try:
        cmd = _launcher(task["nice"]) + [
            exe, "gen", work, "--nodes", str(task["nodes"]), "--seed", str(task["seed"]),
            "--games", str(task["games"]), "--games-per-file", str(task["games"]), "--prefix", task["prefix"]]
        if network is not None:
            cmd += ["--weights", _local_copy(blobs, network, task["network_sha"], task["network_name"], 0o644)]
        if task["eval"]:
            cmd += ["--eval", task["eval"]]
        t0 = time.time()
        # Own session: a Ctrl-C meant for the worker's terminal would make the generator
        # finish early with a short file; the worker's death ends it instead.
        proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, start_new_session=True)
        log = proc.stderr.decode(errors="replace")
        if proc.returncode != 0:
            raise RuntimeError(f"generator exited with {proc.returncode}: {log[-2000:]}")
        # The last progress line: a generator stopped by a signal also exits with 0.
        done = re.findall(r"^games (\d+)/\d+ positions (\d+)", log, re.M)
        if not done or int(done[-1][0]) != task["games"]:
            raise RuntimeError(f"generator stopped before {task['games']} games: {log[-2000:]}")
        name = task_file_name(task["prefix"], task["seed"])
        found = sorted(os.listdir(work))
        if found != [name]:
            raise RuntimeError(f"generator left {found}, expected [{name}]: {log[-2000:]}")
        with open(os.path.join(work, name), "rb") as f:
            data = f.read()
        return {"name": name, "data": data, "games": task["games"], "positions": int(done[-1][1]),
                "seconds": time.time() - t0}
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---------------------------------------------------------------- client side

def write_atomically(path, data):
    part = path + ".part"
    with open(part, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(part, path)


class Progress:
    """One line per finished task, at most every `every` seconds, and a last one."""

    def __init__(self, total_games, every):
        self.total, self.every = total_games, every
        self.games = self.positions = self.tasks = 0
        self.start = time.time()
        self.last = 0.0
        self.shown = -1  # tasks counted in the last line

    def add(self, result, force=False):
        if result:
            self.tasks += 1
            self.games += result["games"]
            self.positions += result["positions"]
        now = time.time()
        if self.shown == self.tasks or (not force and now - self.last < self.every):
            return
        self.last, self.shown = now, self.tasks
        secs = max(now - self.start, 1e-9)
        left = ""
        if 0 < self.games < self.total:
            left = f", about {format_duration(secs * (self.total - self.games) / self.games)} left"
        print(f"tasks {self.tasks}, games {self.games}/{self.total}, positions {self.positions} "
              f"({self.positions / secs:.0f}/s), {format_duration(secs)} elapsed{left}", flush=True)


def make_client(args):
    from distributed import Client, LocalCluster
    if args.scheduler:
        return Client(args.scheduler, timeout=args.connect_timeout), None
    workers = args.local_workers or os.cpu_count() or 1
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address=None)
    return Client(cluster), cluster


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("outdir", help="the generation's folder (created if missing)")
    ap.add_argument("--binary", required=True, help="the quorix_datagen executable the workers run")
    ap.add_argument("--nodes", type=int, required=True)
    ap.add_argument("--seed", type=int, required=True, help="seed of the first task; task i uses seed+i")
    ap.add_argument("--games", type=int, required=True, help="games in all")
    ap.add_argument("--games-per-task", type=int, default=1000)
    ap.add_argument("--weights", help="network file for the games")
    ap.add_argument("--eval", choices=["network", "classical"])
    ap.add_argument("--prefix", default="gen1")
    ap.add_argument("--scheduler", help="tcp://HOST:PORT of a running scheduler (default: a local cluster)")
    ap.add_argument("--local-workers", type=int, default=0, help="worker processes of the local cluster")
    ap.add_argument("--nice", type=int, default=0, help="niceness added to each generator process")
    ap.add_argument("--connect-timeout", type=float, default=30.0, help="seconds")
    ap.add_argument("--progress", type=float, default=30.0, help="seconds between progress lines")
    args = ap.parse_args(argv)
    if args.games < 1 or args.games_per_task < 1 or args.nodes < 1 or args.seed < 0:
        ap.error("--games, --games-per-task and --nodes must be positive, --seed not negative")
    if not re.fullmatch(r"[A-Za-z0-9_.+-]+", args.prefix):
        ap.error("--prefix may hold letters, digits and _.+- only")

    with open(args.binary, "rb") as f:
        binary = f.read()
    network = None
    if args.weights:
        with open(args.weights, "rb") as f:
            network = f.read()
    os.makedirs(args.outdir, exist_ok=True)
    tasks = split_tasks(args.seed, args.games, args.games_per_task)
    if tasks[-1][0] > 4000000000:
        ap.error("the last task's seed passes 4000000000")
    todo = [t for t in tasks if not os.path.exists(os.path.join(args.outdir, task_file_name(args.prefix, t[0])))]
    if len(todo) < len(tasks):
        print(f"{len(tasks) - len(todo)} of {len(tasks)} tasks already have their file in {args.outdir}: skipped",
              flush=True)
    if not todo:
        return 0
    base = {"nodes": args.nodes, "prefix": args.prefix, "eval": args.eval, "nice": args.nice,
            "binary_sha": sha256(binary), "network_sha": sha256(network) if network is not None else None,
            "binary_name": os.path.basename(args.binary),
            "network_name": os.path.basename(args.weights) if args.weights else None}
    print(f"{len(todo)} tasks, {sum(g for _, g in todo)} games, seeds {todo[0][0]}..{todo[-1][0]}; "
          f"binary {base['binary_sha'][:16]}, network {(base['network_sha'] or 'default')[:16]}", flush=True)

    from distributed import as_completed
    try:
        client, cluster = make_client(args)
    except (OSError, TimeoutError) as e:
        print(f"cannot reach the scheduler {args.scheduler}: {e}" if args.scheduler else
              f"cannot start a local cluster: {e}", file=sys.stderr)
        return 2
    failed = 0
    progress = Progress(sum(g for _, g in todo), args.progress)  # from the cluster's start
    try:
        with warnings.catch_warnings():
            # The bytes belong in the graph: the scheduler can then recompute them.
            warnings.filterwarnings("ignore", message="Large object of size")
            bin_f = client.submit(_content, binary, key=f"quorix-binary-{base['binary_sha']}")
            net_f = client.submit(_content, network, key=f"quorix-network-{base['network_sha']}") if network else None
        # A copy on every worker first: otherwise the scheduler, placing tasks near their
        # data, queues them all on the one worker that holds the content.
        client.replicate([f for f in (bin_f, net_f) if f is not None])
        futures = []
        for s, g in todo:
            task = dict(base, seed=s, games=g)
            # The key names everything the result depends on: a scheduler shared by
            # several runs never hands one run another's result.
            key = f"{args.prefix}-s{s}-{sha256(json.dumps(task, sort_keys=True).encode())[:16]}"
            futures.append(client.submit(run_generator, task, bin_f, net_f, key=key))
        for fut in as_completed(futures):
            if fut.status != "finished":
                # A failed generator (bad network, binary that cannot run) fails the same
                # way in every task: stop here rather than repeat it on every worker.
                failed += 1
                print(f"task {fut.key} failed: {fut.exception()}", file=sys.stderr, flush=True)
                client.cancel([f for f in futures if not f.done()])
                break
            res = fut.result()
            write_atomically(os.path.join(args.outdir, res["name"]), res["data"])
            fut.release()
            progress.add(res)
        progress.add(None, force=True)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    if failed:
        print(f"stopped after a failed task: {progress.tasks} of {len(todo)} tasks finished; the same arguments "
              f"continue with the others", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
