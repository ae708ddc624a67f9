#!/usr/bin/python3
"""The cluster driver against a single process, with a worker lost on the way.

    test_cluster.py --binary QUORIX_DATAGEN

Starts a Dask scheduler and two single-threaded workers on 127.0.0.1, runs a tiny
generation through cluster_gen.py, kills (SIGKILL) one worker while its generator is
playing, and checks that the gathered files are exactly those that `quorix_datagen gen`
writes for the same seeds in one process, that nothing else (no .part file) is in the
folder, that the killed worker's generator died with it and that the same command run
again skips the finished tasks. Exits non-zero on any failure; every process it
started is killed on the way out.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import psutil

HERE = os.path.dirname(os.path.abspath(__file__))
PREFIX = "t"
NODES = 400
FIRST_SEED = 7
GAMES = 8
PER_TASK = 2


def fail(msg):
    raise SystemExit(f"FAIL: {msg}")


def start(cmd, log_path):
    log = open(log_path, "wb")
    # Own session: the clean-up kills the whole group, generators included.
    return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                            start_new_session=True)


def stop(proc):
    # The group outlives its leader when children remain: kill it either way.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def generator_children(pid):
    try:
        return [c for c in psutil.Process(pid).children(recursive=True)
                if "gen" in c.cmdline()[1:2] and c.status() != psutil.STATUS_ZOMBIE]
    except psutil.Error:
        return []


def wait_for(cond, seconds, what):
    end = time.time() + seconds
    while time.time() < end:
        if cond():
            return
        time.sleep(0.05)
    fail(f"timed out waiting for {what}")


def reference_run(binary, out):
    for i in range(GAMES // PER_TASK):
        subprocess.run([binary, "gen", out, "--nodes", str(NODES), "--seed", str(FIRST_SEED + i),
                        "--games", str(PER_TASK), "--games-per-file", str(PER_TASK), "--prefix", PREFIX],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return sorted(os.listdir(out))


def read_all(folder, names):
    out = {}
    for n in names:
        with open(os.path.join(folder, n), "rb") as f:
            out[n] = f.read()
    return out


def run(args, tmp, procs):
    ref_dir, out_dir = os.path.join(tmp, "ref"), os.path.join(tmp, "out")
    sched_file = os.path.join(tmp, "scheduler.json")
    py = sys.executable
    procs.append(start([py, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                        "--dashboard-address", "127.0.0.1:0", "--scheduler-file", sched_file], os.path.join(tmp, "scheduler.log")))
    workers = []
    for name in ("wa", "wb"):
        w = start([py, "-m", "distributed.cli.dask_worker", "--scheduler-file", sched_file, "--host", "127.0.0.1",
                   "--nthreads", "1", "--no-nanny", "--dashboard-address", "127.0.0.1:0", "--name", name,
                   "--local-directory", os.path.join(tmp, name)], os.path.join(tmp, name + ".log"))
        procs.append(w)
        workers.append(w)

    # The single-process reference plays while the cluster starts.
    t0 = time.time()
    expected = reference_run(args.binary, ref_dir)
    print(f"reference: {len(expected)} files in {time.time() - t0:.1f} s", flush=True)
    if len(expected) != GAMES // PER_TASK:
        fail(f"reference run wrote {expected}")

    wait_for(lambda: os.path.exists(sched_file), 30, "the scheduler file")
    with open(sched_file) as f:
        address = json.load(f)["address"]
    driver_cmd = [py, os.path.join(HERE, "cluster_gen.py"), out_dir, "--binary", args.binary,
                  "--nodes", str(NODES), "--seed", str(FIRST_SEED), "--games", str(GAMES),
                  "--games-per-task", str(PER_TASK), "--prefix", PREFIX, "--scheduler", address, "--progress", "0"]
    driver = start(driver_cmd, os.path.join(tmp, "driver.log"))
    procs.append(driver)

    # Kill the first worker seen playing, while it plays.
    victim = None
    end = time.time() + args.timeout
    while victim is None:
        if time.time() > end or driver.poll() is not None:
            fail("no worker was seen running a generator before the run ended")
        for w in workers:
            gens = generator_children(w.pid)
            if gens:
                victim, victim_gens = w, gens
                break
        time.sleep(0.02)
    os.kill(victim.pid, signal.SIGKILL)
    victim.wait()
    print(f"killed worker {victim.pid} while generator {[g.pid for g in victim_gens]} ran", flush=True)
    wait_for(lambda: not any(g.is_running() and g.status() != psutil.STATUS_ZOMBIE for g in victim_gens), 10,
             "the killed worker's generator to end")

    try:
        rc = driver.wait(max(1.0, end - time.time()))
    except subprocess.TimeoutExpired:
        fail("the driver did not finish in time")
    if rc != 0:
        fail(f"driver exited with {rc}")
    got = sorted(os.listdir(out_dir))
    if got != expected:
        fail(f"files {got}, expected {expected}")
    a, b = read_all(ref_dir, expected), read_all(out_dir, got)
    differ = [n for n in expected if a[n] != b[n]]
    if differ:
        fail(f"files differ from the single-process run: {differ}")
    print(f"{len(got)} files equal to the single-process run ({sum(map(len, b.values()))} bytes)", flush=True)

    # The same command again finds every task done and leaves the files alone.
    mtimes = {n: os.stat(os.path.join(out_dir, n)).st_mtime_ns for n in got}
    again = subprocess.run(driver_cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if again.returncode != 0 or b"already have their file" not in again.stdout:
        fail(f"rerun: status {again.returncode}, output {again.stdout!r} {again.stderr[-1000:]!r}")
    if {n: os.stat(os.path.join(out_dir, n)).st_mtime_ns for n in os.listdir(out_dir)} != mtimes:
        fail("the rerun touched the finished files")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", required=True)
    ap.add_argument("--timeout", type=float, default=90.0, help="seconds for the cluster run")
    ap.add_argument("--keep", action="store_true", help="keep the work folder (logs) for inspection")
    args = ap.parse_args()
    args.binary = os.path.abspath(args.binary)
    tmp = tempfile.mkdtemp(prefix="quorix-cluster-test-")
    procs = []
    ok = False
    try:
        run(args, tmp, procs)
        ok = True
    finally:
        for p in reversed(procs):
            stop(p)
        if not ok:
            for log in ("driver.log", "scheduler.log", "wa.log", "wb.log"):
                path = os.path.join(tmp, log)
                if os.path.exists(path):
                    with open(path, errors="replace") as f:
                        print(f"--- {log}\n{f.read()[-3000:]}", file=sys.stderr)
        if args.keep:
            print(f"work folder kept: {tmp}")
        else:
            shutil.rmtree(tmp, ignore_errors=True)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
