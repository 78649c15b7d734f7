// What the benchmarks measure with: CPU time of the process and of single threads (from the
// kernel's scheduler statistics, so that threads can be told apart), and medians of blocks.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bench {

// Ids of the process's threads as they are now.
inline std::set<pid_t> thread_ids() {
  std::set<pid_t> ids;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ids.insert(static_cast<pid_t>(std::stol(entry->d_name)));
    }
    ::closedir(dir);
  }
  return ids;
}

// CPU seconds a thread of this process has run (0 once it has ended).
inline double thread_cpu_seconds(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double nanoseconds = 0;
  return in >> nanoseconds ? nanoseconds / 1e9 : 0.0;
}

inline double threads_cpu_seconds(const std::set<pid_t>& tids) {
  double sum = 0;
  for (pid_t tid : tids) sum += thread_cpu_seconds(tid);
  return sum;
}

// CPU seconds of every thread of the process, ended ones included.
inline double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The options every benchmark takes: [--quick] [--runs N]; none, after the usage line on
// standard error, for anything else.
struct RunOptions {
  bool quick = false;
  int runs = 1;
};

inline std::optional<RunOptions> parse_run_options(int argc, char** argv, const char* name, int runs) {
  RunOptions options;
  options.runs = runs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      options.quick = true;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      options.runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--runs N]\n", name);
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace bench
