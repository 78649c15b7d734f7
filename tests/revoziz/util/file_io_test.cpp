/*
 * Tests the file helpers. read_file reads a whole file up to a byte cap. replace_file and
 * AtomicFile put new contents in place in one step and leave no stray files. FileLock serialises
 * read-modify-write sequences between threads. Each test works in its own TempFolder.
 */
#include "revoziz/util/file_io.hpp"

#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "revoziz/exceptions.hpp"
#include "revoziz/temp_folder.hpp"

namespace revoziz::util {
namespace {

namespace fs = std::filesystem;

// Reads with a plain stream so the checks do not depend on read_file.
Bytes contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Returns bare file names only, used to show that no temporary files are left behind.
std::vector<fs::path> listing(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  return out;
}

TEST(ReadFile, ReadsWholeFileAndRefusesWhatIsNoFile) {
  testing::TempFolder dir;
  const Bytes bytes{1, 2, 3, 0, 255};
  ASSERT_TRUE(replace_file(dir.path() / "a.bin", bytes));
  // The cap is an inclusive maximum in bytes: a 5-byte file reads with cap 5 and is refused with
  // cap 4.
  EXPECT_EQ(read_file(dir.path() / "a.bin", 5), bytes);
  EXPECT_THROW(read_file(dir.path() / "a.bin", 4), InvalidFileError);
  EXPECT_THROW(read_file(dir.path() / "missing", 100), builtin::FileNotFoundError);
  // A directory is reported like a missing path, as FileNotFoundError.
  EXPECT_THROW(read_file(dir.path(), 100), builtin::FileNotFoundError);
}

TEST(ReadFile, HugeSparseFileStopsAtTheCap) {
  testing::TempFolder dir;
  const fs::path file = dir.path() / "huge";
  { std::ofstream(file).put('x'); }
  // The file has a logical size of 2^40 bytes with only one byte written. read_file must refuse it
  // against the 1 MiB cap instead of reading it.
  fs::resize_file(file, std::uint64_t{1} << 40);  // a terabyte of holes
  EXPECT_THROW(read_file(file, 1 << 20), InvalidFileError);
}

TEST(AtomicFile, UncommittedOrRefusedLeavesTargetUntouched) {
  testing::TempFolder dir;
  const fs::path target = dir.path() / "sub" / "t.bin";
  // This succeeds even though "sub" does not exist yet.
  ASSERT_TRUE(replace_file(target, Bytes{7}));
  {
    // An AtomicFile destroyed without a commit must not change the target.
    AtomicFile f(target);
    f.write(Bytes{1, 2});
  }
  // The check sees the new 2-byte file, so it returns false. replace_file then returns false and
  // keeps the old target.
  EXPECT_FALSE(replace_file(target, Bytes{9, 9}, [](const fs::path& p) {
    return fs::file_size(p) == 1;
  }));
  EXPECT_EQ(contents(target), Bytes{7});
  // Neither the abandoned AtomicFile nor the refused replacement may leave a file beside the
  // target.
  EXPECT_EQ(listing(target.parent_path()), std::vector<fs::path>{"t.bin"});
}

TEST(AtomicFile, ModeIsApplied) {
  testing::TempFolder dir;
  const fs::path target = dir.path() / "secret";
  ASSERT_TRUE(replace_file(target, Bytes{1}, {}, 0600));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, ConcurrentWritersOfOneTargetNeverMixTheirBytes) {
  testing::TempFolder dir;
  const fs::path target = dir.path() / "shared.bin";
  const Bytes a(100'000, 0xAA), b(50'000, 0xBB);
  auto writer = [&](const Bytes& bytes) {
    for (int i = 0; i < 50; ++i) replace_file(target, bytes);
  };
  std::thread t1(writer, std::cref(a)), t2(writer, std::cref(b));
  t1.join();
  t2.join();
  const Bytes got = contents(target);
  // The contents are wholly one writer's bytes, never a mix. The listing shows no temporary file
  // is left behind by either thread.
  EXPECT_TRUE(got == a || got == b);
  EXPECT_EQ(listing(dir.path()), std::vector<fs::path>{"shared.bin"});
}

TEST(FileLock, SerialisesReadModifyWrite) {
  testing::TempFolder dir;
  const fs::path counter = dir.path() / "n";
  ASSERT_TRUE(replace_file(counter, Bytes{0}));
  // The lock is held across the read, the increment and the replace. Without it, the two threads
  // could read the same count and lose updates.
  auto bump = [&] {
    for (int i = 0; i < 100; ++i) {
      FileLock lock(dir.path() / ".lock");
      Bytes n = read_file(counter, 1);
      ++n[0];
      replace_file(counter, n);
    }
  };
  std::thread t1(bump), t2(bump);
  t1.join();
  t2.join();
  // 200 = 2 threads × 100 increments, which still fits in one byte.
  EXPECT_EQ(read_file(counter, 1), Bytes{200});
}

}  // namespace
}  // namespace revoziz::util
