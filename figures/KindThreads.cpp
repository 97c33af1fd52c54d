#include "KindThreads.h"

#include <system_error>
#include <thread>
#include <vector>

#include "ParallelScan.h"

void ForEachKindAtOnce(int count, const std::function<bool(int)>& wanted,
                       const std::function<void(int)>& work) {
  std::vector<std::thread> threads;
  std::vector<int> here;
  // On one CPU the threads would only take turns: all is done here.
  const bool onThreads = UsableCpus() > 1;
  for (int k = 0; k < count; ++k) {
    if (!wanted(k)) continue;
    if (!onThreads) {
      here.push_back(k);
      continue;
    }
    try {
      threads.emplace_back(work, k);
    } catch (const std::system_error&) {
      here.push_back(k);  // no thread to be had: done below
    }
  }
  for (int k : here) work(k);
  for (std::thread& t : threads) t.join();
}
