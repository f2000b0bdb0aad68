/*
 * Tests the POSIX file system service against a real scratch folder: whole-file writes, copies
 * with progress, removal, and refusal of non-regular files, NUL-bearing paths and copies onto the
 * same file. Error text is checked as the system message followed by "(os error N)". The
 * PrivateTemp tests check the private temporary folder under TMPDIR, including the fallback used
 * when that name is taken by something unsafe; they make their own mkdtemp base and remove it at
 * the end. Each Files test gets a fresh ScratchFolder and a service from make_posix_file_system. A
 * last test checks that base_folders matches GLib's user directories.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <fstream>
#include <functional>

#include "platform/linux/private_dirs.hpp"
#include "platform/linux/services.hpp"
#include "scratch_folder.hpp"

namespace vellumin {
namespace {

namespace fs = std::filesystem;

// Reads the file as raw bytes through stream iterators, so a missing or empty file gives an empty
// string rather than an error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Views the characters as bytes without copying, so the span is valid only while the viewed text
// lives; each test passes a literal or a live string.
std::span<const uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Members initialise in declaration order, so scratch exists before dir reads its path.
class Files : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch{"vellumin-files"};
  fs::path dir = scratch.path();
  std::unique_ptr<FileSystem> files = make_posix_file_system();
};

TEST_F(Files, WriteCreatesOrReplacesTheWholeFile) {
  auto path = dir / "a.png";
  ASSERT_TRUE(files->write(path, bytes("a long first content")));
  // A shorter second write must truncate; an overwrite in place would leave "shortg first
  // content".
  ASSERT_TRUE(files->write(path, bytes("short")));
  EXPECT_EQ(slurp(path), "short");
  // An empty span must still empty the file, not leave the previous content.
  ASSERT_TRUE(files->write(path, {}));
  EXPECT_EQ(slurp(path), "");
}

TEST_F(Files, ErrorsReadAsTheSystemMessageAndCode) {
  // Each call runs while the array is built, before the loop checks the results; 2 and 21 are the
  // errno values ENOENT and EISDIR.
  struct Case {
    const char* what;
    Status result;
    std::string text;
  } cases[] = {
      {"write into a missing folder", files->write(dir / "missing" / "a.png", bytes("x")),
       "No such file or directory (os error 2)"},
      {"write onto a folder", files->write(dir, bytes("x")), "Is a directory (os error 21)"},
      {"copy of a missing file", files->copy(dir / "none", dir / "b"), "No such file or directory (os error 2)"},
      {"remove a missing file", files->remove_file(dir / "none"), "No such file or directory (os error 2)"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error(), c.text) << c.what;
  }
  // A failed write must not create the missing parent, and a failed copy must leave no destination
  // behind.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_FALSE(fs::exists(dir / "b"));
}

TEST_F(Files, CopyReplacesAnExistingDestinationAndRemoveDeletes) {
  ASSERT_TRUE(files->write(dir / "from.mp4", bytes("recording")));
  ASSERT_TRUE(files->write(dir / "to.mp4", bytes("an older and longer file")));
  // Copying onto an existing longer file must replace all of it, not only its first bytes.
  ASSERT_TRUE(files->copy(dir / "from.mp4", dir / "to.mp4"));
  EXPECT_EQ(slurp(dir / "to.mp4"), "recording");
  ASSERT_TRUE(files->remove_file(dir / "from.mp4"));
  EXPECT_FALSE(fs::exists(dir / "from.mp4"));
}

TEST_F(Files, ALongCopyTellsHowFarItHasCome) {
  // 20 << 20 is 20,971,520 bytes, large enough for the copy to report progress more than once.
  const std::string big(20 << 20, 'v');
  ASSERT_TRUE(files->write(dir / "from.mp4", bytes(big)));
  std::vector<std::pair<uint64_t, uint64_t>> told;
  ASSERT_TRUE(files->copy(dir / "from.mp4", dir / "to.mp4",
                          [&](uint64_t copied, uint64_t total) { told.emplace_back(copied, total); }));
  EXPECT_EQ(slurp(dir / "to.mp4"), big);
  ASSERT_GE(told.size(), 2u);
  // Reports must strictly grow, and the last one must be (total, total).
  for (size_t i = 1; i < told.size(); ++i) EXPECT_GT(told[i].first, told[i - 1].first);
  EXPECT_EQ(told.back(), std::pair(uint64_t(big.size()), uint64_t(big.size())));
}

TEST_F(Files, CopyOntoItselfIsRefusedHoweverThePathIsSpelled) {
  auto file = dir / "clip.mp4";
  ASSERT_TRUE(files->write(file, bytes("precious")));
  fs::create_directory(dir / "sub");
  fs::create_symlink(file, dir / "link.mp4");
  fs::create_hard_link(file, dir / "hard.mp4");
  // Four spellings of one file: the plain path, a detour through sub/.., a symlink and a hard
  // link. The hard link shares only the inode, so its path never resolves to the same string.
  for (fs::path same : {file, dir / "sub" / ".." / "clip.mp4", dir / "link.mp4", dir / "hard.mp4"}) {
    auto copied = files->copy(file, same);
    ASSERT_FALSE(copied) << same;
    EXPECT_EQ(copied.error(), "the source and the destination are the same file");
    // The content must survive each refusal; a copy that truncated its destination first would
    // empty the source here.
    EXPECT_EQ(slurp(file), "precious") << same;
  }
}

TEST(PrivateTemp, IsCreatedPrivateUnderTmpdir) {
  // mkdtemp fills in the XXXXXX in place, so pattern names the created folder afterwards.
  char pattern[] = "/tmp/vellumin-base-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  fs::path base = pattern;
  // TMPDIR is put back right after temp_dir, before any assertion can return early and leave it
  // changed for later tests.
  const char* saved = std::getenv("TMPDIR");
  std::string old = saved ? saved : "";
  ::setenv("TMPDIR", base.c_str(), 1);
  auto dir = make_posix_file_system()->temp_dir();
  if (saved) ::setenv("TMPDIR", old.c_str(), 1);
  else ::unsetenv("TMPDIR");
  ASSERT_TRUE(dir) << dir.error();
  // The expected name is the prefix plus the numeric user id; uid 1000 gives base/vellumin-1000.
  EXPECT_EQ(*dir, base / ("vellumin-" + std::to_string(::getuid())));
  struct stat info {};
  // lstat, not stat, so a symlink at that name shows as a link rather than as its target.
  ASSERT_EQ(::lstat(dir->c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Only the owner may read, write or enter it: the permission bits must be exactly 0700.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A second call finds the folder it made.
  EXPECT_EQ(private_temp_dir_in(base), *dir);
  fs::remove_all(base);
}

// Each case plants something unsafe at the expected name. The service must leave it alone, use a
// sibling folder of its own and say why on stderr.
TEST(PrivateTemp, ANameTakenByAnotherIsRefusedAndAPrivateFolderOfItsOwnUsed) {
  char pattern[] = "/tmp/vellumin-base-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  fs::path top = pattern;
  struct Case {
    const char* what;
    std::function<void(const fs::path&, const fs::path&)> plant;
    std::string error;
  } cases[] = {
      {"a symlink", [](auto& base, auto& place) { fs::create_directory_symlink(base / "elsewhere", place); },
       "is a symbolic link"},
      {"a file", [](auto&, auto& place) { std::ofstream(place) << "x"; }, "is not a folder"},
      {"open to others", [](auto&, auto& place) { fs::create_directory(place); ::chmod(place.c_str(), 0777); },
       "is open to other users"},
      {"another owner",
       [](auto&, auto& place) {
         fs::create_directory(place);
         ::chmod(place.c_str(), 0700);
         // Handing the folder to uid + 1 needs root; the loop checks this before calling plant.
         ASSERT_EQ(::chown(place.c_str(), ::getuid() + 1, ::getgid()), 0);
       },
       "belongs to another user"},
  };
  const std::string uid = std::to_string(::getuid());
  for (auto& c : cases) {
    if (std::string(c.what) == "another owner" && ::getuid() != 0) continue;  // needs root to plant
    // Each case gets its own base named after it, so planted names never collide.
    fs::path base = top / c.what;
    // The symlink points at "elsewhere", which must stay empty to show that nothing was created
    // through the link.
    fs::create_directories(base / "elsewhere");
    fs::path place = base / ("vellumin-" + uid);
    c.plant(base, place);
    ::testing::internal::CaptureStderr();
    // Both calls run with stderr captured, and the exact comparison below expects a single warning
    // line across them.
    auto dir = private_temp_dir_in(base);
    auto again = private_temp_dir_in(base);
    std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(dir) << c.what << ": " << dir.error();
    // A folder of ours beside it, the same for each call (and each process).
    EXPECT_EQ(dir->parent_path(), base) << c.what;
    // Only the prefix vellumin-<uid>- is fixed; the rest of the fallback name is not checked.
    EXPECT_TRUE(dir->filename().string().starts_with("vellumin-" + uid + "-")) << *dir;
    // Each call must answer the same fallback path.
    EXPECT_EQ(again, dir) << c.what;
    struct stat info {};
    ASSERT_EQ(::lstat(dir->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
    // The warning names the refused place, the reason and the folder used instead, on one line.
    EXPECT_EQ(said, "[files] the temporary folder " + place.string() + " " + c.error + "; using " + dir->string() +
                        " instead\n");
    // What was planted is left alone.
    EXPECT_TRUE(fs::exists(fs::symlink_status(place))) << c.what;
    EXPECT_TRUE(fs::is_empty(base / "elsewhere")) << c.what;
  }
  fs::remove_all(top);
}

// Each case must fail with its own message, and no call may block on the FIFO.
TEST_F(Files, WhatIsNotARegularFileIsRefusedWithoutWaitingOnIt) {
  // Opening a FIFO to write, or to read, waits for the other end for good.
  auto fifo = dir / "fifo";
  // Mode 0600 lets the test itself open both ends.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(files->write(dir / "from.mp4", bytes("recording")));
  // The message is the path followed by the kind of file found there.
  const std::string refused = fifo.string() + " is a FIFO, not a regular file";
  struct Case {
    const char* what;
    std::function<Status()> run;
    std::string error;
  } cases[] = {
      {"write to a FIFO", [&] { return files->write(fifo, bytes("x")); }, refused},
      {"copy to a FIFO", [&] { return files->copy(dir / "from.mp4", fifo); }, refused},
      {"copy from a FIFO", [&] { return files->copy(fifo, dir / "to.mp4"); }, "the source is not a regular file"},
      {"write to a device", [&] { return files->write("/dev/null", bytes("x")); },
       "/dev/null is a device, not a regular file"},
  };
  for (auto& c : cases) {
    auto result = c.run();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
  // With a reader at the other end the open succeeds, and is refused all the same.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto written = files->write(fifo, bytes("x"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), refused);
  char byte;
  // A read of 0 means no byte reached the pipe, and no writer still holds it open.
  EXPECT_EQ(::read(reader, &byte, 1), 0);
  ::close(reader);
  // The refused copy from the FIFO left no destination.
  EXPECT_FALSE(fs::exists(dir / "to.mp4"));
}

TEST_F(Files, APathWithANulIsRefusedNotCutShort) {
  std::string cut = (dir / "nul").string();
  // A path with a NUL inside; a call that passed c_str() to the system would stop at the NUL and
  // act on dir/nul.
  fs::path path = cut + std::string(1, '\0') + "tail";
  ASSERT_TRUE(files->write(dir / "from.mp4", bytes("recording")));
  // The message shows the NUL as the two characters backslash and zero.
  const std::string error = "a path cannot hold a NUL character: " + cut + "\\0tail";
  for (auto result : {files->write(path, bytes("x")), files->copy(dir / "from.mp4", path), files->copy(path, dir / "b"),
                      files->remove_file(path)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), error);
  }
  // Nothing was made at the name cut short at the NUL.
  EXPECT_FALSE(fs::exists(cut));
  EXPECT_FALSE(fs::exists(dir / "b"));
}

TEST(BaseFolders, AreTheDesktopsFoldersAndTheExecutablesOwn) {
  auto folders = make_posix_file_system()->base_folders();
  // Each folder must equal what GLib reports for the same user.
  EXPECT_EQ(folders.home, fs::path(g_get_home_dir()));
  EXPECT_EQ(folders.config, fs::path(g_get_user_config_dir()));
  EXPECT_EQ(folders.data, fs::path(g_get_user_data_dir()));
  EXPECT_EQ(folders.cache, fs::path(g_get_user_cache_dir()));
  EXPECT_EQ(folders.temp, fs::path(g_get_tmp_dir()));
  const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  // GLib gives null when no pictures folder is set, and the service must then give nullopt.
  EXPECT_EQ(folders.pictures, pictures ? std::optional<fs::path>(pictures) : std::nullopt);
  ASSERT_TRUE(folders.executable.has_value()) << folders.executable.error();
  // The executable's folder must hold this test binary.
  EXPECT_TRUE(fs::exists(*folders.executable / "vellumin_x11_tests"));
}

}  // namespace
}  // namespace vellumin
