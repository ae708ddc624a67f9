/*
 * Rebuilds the array of per-thread search records: the old records are destroyed together with
 * their evaluation caches, then n new ones are allocated, constructed and given initial ordering
 * values. The global pointer and count are replaced without locking, so no thread may be using a
 * record meanwhile.
 */
#include <cstdlib>
#include <new>

#include "search/thread.h"
#include "util/large_alloc.h"

namespace quorix {

SearchThread* g_threads = nullptr;
int g_thread_count = 0;
uint64_t g_node_limit = ~uint64_t(0);

void SearchThread::reset_ordering_tables() {
  for (auto& h : history) h = 16000;
  for (auto& a : capture_history)
    for (auto& b : a)
      for (auto& c : b) c = 8000;
  for (auto& c : counter_moves) c = 0;
  for (auto& k : killers) k[0] = k[1] = 0;
  for (auto& c : cont_history) c = 16000;
  nodes = 0;
}

void init_thread_records(int n, int table_memory_mb) {
  if (g_threads) {
    for (int i = 0; i < g_thread_count; i++) {
      free_tables(g_threads[i].mat_table, g_threads[i].pawn_table);
      g_threads[i].~SearchThread();
    }
    std::free(g_threads);
  }
  // The ordering tables (2.6 MB a thread) are read at random squares on every node.
  g_threads = static_cast<SearchThread*>(alloc_large(sizeof(SearchThread) * uint64_t(n)));
  if (!g_threads) std::abort();
  for (int i = 0; i < n; i++) {
    // alloc_large hands back raw memory, so construction is explicit here, just as the teardown
    // above pairs a destructor call with std::free.
    new (&g_threads[i]) SearchThread();
    g_threads[i].index = i;
    g_threads[i].reset_ordering_tables();
    create_tables(g_threads[i].mat_table, g_threads[i].pawn_table, table_memory_mb, n);
  }
  g_thread_count = n;
}

}  // namespace quorix
