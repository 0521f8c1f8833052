// The read floor of a code search: the wall time of a pool of threads that
// do nothing but open, read() and close every file of a list, through one
// reused buffer per thread. No search can beat it on the same file set.
// Prints the best of several runs. Used by bench/bench_ripgrep_files.py.
//
//   read_floor LIST_FILE [--threads N] [--runs N]
//
// LIST_FILE holds one path per line (relative to the working directory).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LIST_FILE [--threads N] [--runs N]\n", argv[0]);
    return 2;
  }
  std::size_t threads = 12;
  int runs = 5;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--threads") {
      threads = std::strtoul(argv[i + 1], nullptr, 10);
    } else if (a == "--runs") {
      runs = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  std::vector<std::string> paths;
  std::ifstream list(argv[1]);
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) paths.push_back(std::move(line));
  }
  double best = 1e9;
  std::uint64_t bytes = 0;
  for (int run = 0; run < runs; ++run) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> total{0};
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        std::vector<char> buf(256 * 1024);
        std::uint64_t mine = 0;
        for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) {
          const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) continue;
          for (ssize_t r; (r = ::read(fd, buf.data(), buf.size())) > 0;) {
            mine += static_cast<std::uint64_t>(r);
          }
          ::close(fd);
        }
        total += mine;
      });
    }
    for (auto& th : pool) th.join();
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    bytes = total.load();
  }
  std::printf("files %zu bytes %llu best_ms %.2f\n", paths.size(),
              static_cast<unsigned long long>(bytes), best * 1000);
  return 0;
}
