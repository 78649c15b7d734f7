// The whole load of a large project-data configuration (MessagePack decoding, pass-1
// validation, duplicate check, reference resolution, pass-2 checks, dependency order) against
// Python's msgpack.unpackb of the same bytes alone. Each side times itself inside its own
// process, in interleaved blocks; the medians are compared. The last line is "ratio: X" (our
// load over Python's decoding).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "revoziz/fw/data/references.hpp"
#include "revoziz/util/doc/read.hpp"
#include "tests/support/subprocess.hpp"

namespace {

constexpr int BLOCKS = 5;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double python_decode_seconds(const std::string& path) {
  const auto r = revoziz::testing::run_process(
      {"/usr/bin/python3", "-c",
       "import sys, time, msgpack\n"
       "data = open(sys.argv[1], 'rb').read()\n"
       "t = time.perf_counter()\n"
       "msgpack.unpackb(data, strict_map_key=False)\n"
       "print(time.perf_counter() - t)\n",
       path});
  return r.exit_status == 0 ? std::stod(r.out) : -1.0;
}

double our_load_seconds(const revoziz::Bytes& bytes, std::size_t& composites) {
  const auto start = std::chrono::steady_clock::now();
  const auto doc = revoziz::util::doc::from_msgpack(bytes);
  const auto c2 = revoziz::fw::data::load_configuration(doc);
  composites = c2.composite_types.size();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/tmp/revoziz-projectdata-bench.msgpack";
  const auto made = revoziz::testing::run_process(
      {"/usr/bin/python3", REVOZIZ_SOURCE_DIR "/bench/make_projectdata_bench.py", path});
  if (made.exit_status != 0) {
    std::fprintf(stderr, "the generator failed\n");
    return 1;
  }
  std::ifstream in(path, std::ios::binary);
  const revoziz::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<double> ours, theirs;
  std::size_t composites = 0;
  for (int i = 0; i < BLOCKS; ++i) {
    theirs.push_back(python_decode_seconds(path));
    ours.push_back(our_load_seconds(bytes, composites));
  }
  const double p = median(theirs);
  const double o = median(ours);
  std::printf("configuration: %zu bytes, %zu composites\n", bytes.size(), composites);
  std::printf("python msgpack.unpackb: %.3f s (median of %d)\n", p, BLOCKS);
  std::printf("decode, validate and resolve: %.3f s (median of %d)\n", o, BLOCKS);
  std::printf("ratio: %.3f\n", p > 0 ? o / p : 0.0);
  return 0;
}
