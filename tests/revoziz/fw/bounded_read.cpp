// Reads an archive member with the process's allocations bounded near 256 MiB, so that a reader
// that allocates what a directory claims fails here as an allocation failure.
//
// Usage: bounded_read member|device ARCHIVE [MEMBER]. "member" is get_bytestream of MEMBER,
// "device" read_korvant_file of ARCHIVE. Prints "error: MESSAGE" and exits 0 for the library's
// InvalidFileError, prints "read N" and exits 0 for bytes; exits 2 for std::bad_alloc, 3 when
// the bound is not in force, 4 for any other error. Under AddressSanitizer, whose shadow memory
// rules out an address-space limit, the bound is the sanitizer's largest allocation (set by
// running this program again with its options); otherwise it is RLIMIT_AS.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "revoziz/exceptions.hpp"
#include "revoziz/fw/package.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define BOUNDED_READ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOUNDED_READ_ASAN 1
#endif
#endif

namespace {

constexpr std::size_t BOUND_MB = 256;

// Puts the bound in place, under the sanitizer by running this program again with it.
void bound(char** argv) {
#ifdef BOUNDED_READ_ASAN
  if (std::getenv("BOUNDED_READ_CHILD") != nullptr) return;
  std::string options = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
  options += ":allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(BOUND_MB);
  ::setenv("ASAN_OPTIONS", options.c_str(), 1);
  ::setenv("BOUNDED_READ_CHILD", "1", 1);
  ::execv("/proc/self/exe", argv);
  std::perror("execv");
  std::exit(4);
#else
  (void)argv;
  const rlimit limit{BOUND_MB << 20, BOUND_MB << 20};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) {
    std::perror("setrlimit");
    std::exit(4);
  }
#endif
}

// An allocation twice the bound must fail, or the run proves nothing.
bool bound_in_force() {
  void* volatile probe = std::malloc(2 * (BOUND_MB << 20));
  const bool refused = probe == nullptr;
  std::free(probe);
  return refused;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 4;
  bound(argv);
  if (!bound_in_force()) {
    std::puts("the allocation bound is not in force");
    return 3;
  }
  const std::string kind = argv[1];
  const std::filesystem::path archive = argv[2];
  try {
    std::size_t size = 0;
    if (kind == "member" && argc == 4) {
      size = revoziz::fw::get_bytestream(archive, std::string(argv[3]))->size();
    } else if (kind == "device") {
      size = revoziz::fw::read_korvant_file(archive).size();
    } else {
      return 4;
    }
    std::printf("read %zu\n", size);
  } catch (const revoziz::InvalidFileError& e) {
    std::printf("error: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::puts("bad_alloc");
    return 2;
  } catch (const std::exception& e) {
    std::printf("other: %s\n", e.what());
    return 4;
  }
  return 0;
}
