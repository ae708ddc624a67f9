// The search thread pool: workers parked on a condition variable between searches,
// released by their start flags, reporting completion through a countdown latch.
#include "search/threads.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/check.h"
#include "util/quit.h"
#include "search/mcts.h"
#include "search/search.h"
#include "search/thread.h"

namespace quorix {

namespace {

// Counts the workers still busy in the current release. The count changes under the mutex and wait
// tests it in a predicate, so a worker that finishes before wait is entered is not missed.
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  int count_ = 0;
  void set(int n) {
    std::lock_guard<std::mutex> lk(m);
    count_ = n;
  }
  void count_down() {
    std::lock_guard<std::mutex> lk(m);
    count_--;
    QUORIX_CHECK(count_ >= 0, "count_ >= 0");
    if (count_ == 0) cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [this] { return count_ == 0; });
  }
};

std::mutex start_mutex;
std::condition_variable start_cv;
std::vector<uint8_t> start_flags;  // guarded by start_mutex
bool pool_quit = false;            // guarded by start_mutex
// Read by a worker once released: true sends it into the search, false straight to the countdown.
std::atomic<bool> search_active{false};
Latch latch;
std::vector<std::thread> workers;  // index 0 unused
int thr_ct = 0;                    // records allocated
// Written by threads_configure on the command thread while the workers of the current pool
// may still be reading them as they start (binding to a node), hence atomic; a new value
// takes effect with the next threads_resize.
std::atomic<int> pool_table_memory_mb{0};
std::atomic<int> pool_numa_offset{-1};
bool hook_registered = false;

// ---- NUMA binding (Linux sysfs; nothing happens when the information is missing)

std::vector<int> parse_cpu_list(const std::string& text) {
  std::vector<int> cpus;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(',', i);
    if (j == std::string::npos) j = text.size();
    std::string part = text.substr(i, j - i);
    size_t dash = part.find('-');
    char* end = nullptr;
    long a = std::strtol(part.c_str(), &end, 10);
    long b = dash == std::string::npos ? a : std::strtol(part.c_str() + dash + 1, nullptr, 10);
    // strtol leaves end at the start when it finds no digits, so an empty part adds nothing. As an
    // example, "0-2,8" gives 0, 1, 2 and 8.
    if (end != part.c_str())
      for (long c = a; c <= b && c < 4096 && c >= 0; c++) cpus.push_back(int(c));
    i = j + 1;
  }
  return cpus;
}

bool read_line(const std::string& path, std::string& out) {
  std::ifstream f(path);
  if (!f) return false;
  std::getline(f, out);
  return true;
}

// Runs on the worker itself and restricts it to the processors of its assigned node. A pool under
// 12 threads, a negative offset or an unreadable topology file leaves the worker unbound.
void bind_worker(int tix) {
  if (thr_ct < 12 || pool_numa_offset.load(std::memory_order_relaxed) < 0) return;
  std::vector<std::vector<int>> node_cpus;
  for (int n = 0; n < 1024; n++) {
    std::string line;
    if (!read_line("/sys/devices/system/node/node" + std::to_string(n) + "/cpulist", line)) break;
    node_cpus.push_back(parse_cpu_list(line));
  }
  if (node_cpus.empty()) return;
  int logical = 0;
  // Core ids can repeat between packages, so a core is counted by the pair; hardware threads of
  // one core collapse into one entry.
  std::set<std::pair<std::string, std::string>> cores;
  for (const auto& cpus : node_cpus)
    for (int c : cpus) {
      logical++;
      std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(c) + "/topology/";
      std::string pkg, core;
      if (!read_line(base + "physical_package_id", pkg) || !read_line(base + "core_id", core)) return;
      cores.insert({pkg, core});
    }
  std::vector<int> list = numa_binding_list(int(node_cpus.size()), int(cores.size()), logical, pool_numa_offset.load(std::memory_order_relaxed));
  if (tix >= int(list.size())) return;
  const std::vector<int>& cpus = node_cpus[size_t(list[size_t(tix)])];
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus)
    if (c < CPU_SETSIZE) CPU_SET(c, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Ends the workers whether parked or searching: the stop flags cut a running search short, and the
// quit mark with raised start flags gets each past its wait and out of the loop.
void stop_and_join_workers() {
  {
    std::lock_guard<std::mutex> lk(start_mutex);
    pool_quit = true;
    for (auto& f : start_flags) f = 1;
  }
  for (int i = 0; i < thr_ct; i++) g_threads[i].stop.exchange(1);
  start_cv.notify_all();
  for (auto& t : workers)
    if (t.joinable()) t.join();
  workers.clear();
  {
    // Cleared only after the joins: a worker waking later would otherwise take its raised start
    // flag for an ordinary release.
    std::lock_guard<std::mutex> lk(start_mutex);
    pool_quit = false;
  }
}

}  // namespace

// Lists one node per physical core from node offset upwards, then spreads the extra hardware
// threads over all nodes in turn. With 2 nodes, 16 cores, 32 logical processors and offset 0,
// entries 0-7 are node 0, 8-15 node 1, and 16-31 alternate 0, 1.
std::vector<int> numa_binding_list(int nodes, int cores, int logical, int offset) {
  std::vector<int> list;
  if (nodes <= 0 || offset < 0) return list;
  for (int node = offset; node < nodes; node++)
    for (int i = 0; i < cores / nodes; i++) list.push_back(node);
  for (int i = 0; i < logical - cores; i++) list.push_back(i % nodes);
  return list;
}

void threads_shutdown() {
  if (search_active.load()) threads_stop_search();
  stop_and_join_workers();
}

void threads_configure(int table_memory_mb, int numa_offset) {
  pool_table_memory_mb.store(table_memory_mb, std::memory_order_relaxed);
  pool_numa_offset.store(numa_offset, std::memory_order_relaxed);
}

// The old workers must be joined before the records and search data they use are freed. Thread 0's
// record is replaced too, so no search may be running. The count and start flags are set before
// the threads are created, because thread_worker reads both as soon as it runs.
void threads_resize(int n) {
  if (n < 1) n = 1;
  stop_and_join_workers();
  init_thread_records(n, pool_table_memory_mb.load(std::memory_order_relaxed));
  delete[] g_sdata;
  g_sdata = new SearchData[size_t(n)];
  for (int i = 0; i < n; i++) {
    g_sdata[i].th = &g_threads[i];
    g_sdata[i].index = i;
  }
  thr_ct = n;
  {
    std::lock_guard<std::mutex> lk(start_mutex);
    start_flags.assign(size_t(n), 0);
  }
  workers.resize(size_t(n));
  for (int i = 1; i < n; i++) {
    try {
      workers[size_t(i)] = std::thread(thread_worker, i);
    } catch (...) {
      std::fprintf(stderr, "fatal: cannot create search thread %d\n", i);
      std::exit(1);
    }
  }
}

void thread_worker(int tix) {
  QUORIX_CHECK(tix < thr_ct, "tix < thr_ct");
  bind_worker(tix);
  SearchData& sd = g_sdata[tix];
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(start_mutex);
      start_cv.wait(lk, [tix] { return start_flags[size_t(tix)] != 0; });
      // Taken back under the lock so that one release gives one pass; left up, it would let the
      // worker straight through the next wait.
      start_flags[size_t(tix)] = 0;
      if (pool_quit) return;
    }
    if (search_active.load()) {
      sd.searching = true;
      prepare_thread_root(sd);
      if (g_mcts_running.load()) {
        mcts_worker(sd);  // Monte-Carlo search: playouts into the shared tree
      } else {
        for (int d = 1; d <= MAX_ITERATIONS; d++) {
          if (!iteration_search(sd, d)) break;
          if (quit_requested.load() || sd.th->stop.load(std::memory_order_relaxed)) break;
          if (std::abs(sd.iter_score[d]) >= MATE_BOUND) break;
        }
      }
      sd.searching = false;
    }
    latch.count_down();
  }
}

void threads_start_search() {
  // Registered late so that shutdown stops the workers before the tables they use go away.
  if (!hook_registered) {
    add_shutdown_hook(threads_shutdown);
    hook_registered = true;
  }
  // Everything a released worker reads has to be in place before its start flag goes up. The latch
  // expects one countdown per worker, without thread 0, so a single-thread pool sets it to 0.
  search_active.store(true);
  latch.set(thr_ct - 1);
  for (int i = 1; i < thr_ct; i++) g_threads[i].stop.exchange(0);
  {
    std::lock_guard<std::mutex> lk(start_mutex);
    for (int i = 1; i < thr_ct; i++) start_flags[size_t(i)] = 1;
  }
  start_cv.notify_all();
}

// Pairs with threads_start_search. Workers that finished early have already counted down, so the
// wait covers only those still searching. The stop flags are lowered after the wait, since
// clearing them sooner could let a worker miss the order.
void threads_stop_search() {
  for (int i = 1; i < thr_ct; i++) g_threads[i].stop.exchange(1);
  latch.wait();
  search_active.store(false);
  for (int i = 1; i < thr_ct; i++) g_threads[i].stop.exchange(0);
}

}  // namespace quorix
