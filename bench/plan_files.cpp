// The whole file recommendation over a cache of 200 KPK packages (planning every package,
// evaluating it against a profile, tiering and picking) against Python's zipfile and msgpack
// merely opening the same packages and decoding their manifests. Each side times its own work
// inside its own process; the rounds interleave the two and the medians are compared. The last
// line is "ratio: X" (ours over Python's). It fails when a package is not planned or nothing is
// recommended.
//
//   plan_files [--quick]     (--quick: one round)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/measure.hpp"
#include "revoziz/flashing/tiers/tiers.hpp"
#include "tests/support/subprocess.hpp"

namespace {

constexpr int ROUNDS = 9;
constexpr int ROUNDS_QUICK = 1;
constexpr const char* PYTHON = "/usr/bin/python3";
const std::string SCRIPT = REVOZIZ_SOURCE_DIR "/bench/plan_files.py";

namespace fl = revoziz::flashing;

fl::profile::Profile device() {
  fl::profile::Profile p;
  p.product_family = revoziz::id::ProductFamily::ZV_TX;
  p.mcu_ordinal_main = 1;
  const std::vector<std::pair<int, const char*>> firmware{
      {1, "SW0650-50v03"}, {2, "SW0651-01v01"}, {3, "SW0651-01v01"}, {4, "SW0651-01v01"}};
  for (const auto& [mcu, code] : firmware) {
    p.kvid.insert_or_assign(mcu, {});
    p.kvid.find(mcu)->insert_or_assign(fl::PayloadType::FIRMWARE, revoziz::id::KVID::from_str(code));
    p.answered.insert(mcu);
  }
  p.kvid.find(1)->insert_or_assign(fl::PayloadType::ASSETS, revoziz::id::KVID::from_str("DDB0001-01v01"));
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const bool quick = argc > 1 && std::string_view(argv[1]) == "--quick";
  if (argc > 2 || (argc == 2 && !quick)) {
    std::fprintf(stderr, "usage: plan_files [--quick]\n");
    return 2;
  }
  const int rounds = quick ? ROUNDS_QUICK : ROUNDS;
  const fs::path dir = fs::temp_directory_path() / ("plan_files_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  if (revoziz::testing::run_process({PYTHON, SCRIPT, "make", dir.string()}).exit_status != 0) {
    std::fprintf(stderr, "cannot make the packages\n");
    return 1;
  }
  const auto profile = device();
  const fl::bid::Overrides granted{fl::bid::Override::DIFFERENT_PROJECT_DDB};
  std::vector<double> ours, python;
  std::size_t planned = 0;
  bool picked = false;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const auto plans = fl::tiers::gather_local_plans(dir);
    fl::tiers::Tiers tiers;
    for (auto& [tier, reports] : fl::tiers::report_by_tier(profile, plans, granted)) {
      tiers[tier] = std::move(reports);
    }
    picked = fl::tiers::select_strong_recomendation(tiers).has_value();
    ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    planned = plans.size();
    const auto peer = revoziz::testing::run_process({PYTHON, SCRIPT, "read", dir.string()});
    if (peer.exit_status != 0) {
      std::fprintf(stderr, "the Python peer failed\n");
      return 1;
    }
    python.push_back(std::stod(peer.out));
  }
  fs::remove_all(dir);
  const double a = bench::median(ours), b = bench::median(python);
  std::printf("recommendation over %zu packages: %.4f s (median of %d)\n", planned, a, rounds);
  std::printf("Python zipfile + msgpack reading the manifests: %.4f s (median of %d)\n", b, rounds);
  std::printf("ratio: %.2f\n", a / b);
  if (planned != 200) std::fprintf(stderr, "planned %zu of 200 packages\n", planned);
  if (!picked) std::fprintf(stderr, "no strong recommendation\n");
  return planned == 200 && picked ? 0 : 1;
}
