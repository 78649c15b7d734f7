// Reading a 64 MiB member through a package nested one level, by get_bytestream against
// Python's zipfile on the same file. Each side times its own read inside its own process; the
// rounds interleave the two and the medians are compared. The last line is "ratio: X" (ours
// over Python's).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "revoziz/fw/package.hpp"
#include "tests/support/subprocess.hpp"

namespace {

constexpr int ROUNDS = 7;
constexpr const char* PYTHON = "/usr/bin/python3";
const std::string SCRIPT = REVOZIZ_SOURCE_DIR "/bench/package_read.py";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("package_read_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path package = dir / "big.kpk";
  if (revoziz::testing::run_process({PYTHON, SCRIPT, "make", package.string()}).exit_status != 0) {
    std::fprintf(stderr, "cannot make the package\n");
    return 1;
  }
  std::vector<double> ours, python;
  std::size_t size = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    revoziz::fw::clear_bytestream_memo();
    const auto start = std::chrono::steady_clock::now();
    size = revoziz::fw::get_bytestream(package, "software/big.zip")->size();
    ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const auto peer = revoziz::testing::run_process({PYTHON, SCRIPT, "read", package.string()});
    if (peer.exit_status != 0) {
      std::fprintf(stderr, "the Python peer failed\n");
      return 1;
    }
    python.push_back(std::stod(peer.out));
  }
  revoziz::fw::clear_bytestream_memo();
  fs::remove_all(dir);
  const double a = median(ours), b = median(python);
  std::printf("get_bytestream: %.3f s for %zu bytes (median of %d)\n", a, size, ROUNDS);
  std::printf("Python zipfile: %.3f s (median of %d)\n", b, ROUNDS);
  std::printf("ratio: %.2f\n", a / b);
  return size == (std::size_t{64} << 20) ? 0 : 1;
}
