// The files a run writes: the snapshot folder with the user's own files and links in it, two
// outputs that would be the same file, and files written over longer ones.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "kestrel/capture/output_file.h"
#include "kestrel/kestrel.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/kestrel-outputs-test-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Every entry of a folder: a file's text, "-> TARGET" for a link, "/" for a folder.
std::map<std::string, std::string> Entries(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink())
      entries[name] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      entries[name] = "/";
    else
      entries[name] = ReadAll(e.path());
  }
  return entries;
}

// One pause, then the end: two snapshots, 0001 and 0002.
void OnePause() {
  QPRINT(1, 1, "run", 7);
  Pause(0);
}

TEST(SnapshotFolder, TheUsersFilesAndLinksStayAndNothingOutsideIsTouched) {
  const TempDir tmp;
  const fs::path dir = tmp.path() / "snaps", outside = tmp.path() / "outside";
  fs::create_directories(dir);
  fs::create_directories(outside / "folder");
  WriteText(outside / "precious.bin", "the user's");
  // What an earlier run left: removed.
  WriteText(dir / "0002.bin", "old");
  WriteText(dir / "0007.txt", "old");
  WriteText(dir / "12345.png", "old");
  WriteText(dir / "index.tsv", "old");
  // Links named like snapshots, to a file outside, a folder outside, and nowhere: the links are
  // removed, never followed.
  fs::create_symlink(outside / "precious.bin", dir / "0001.bin");
  fs::create_symlink(outside / "folder", dir / "0003.bin");
  fs::create_symlink(tmp.path() / "nowhere", dir / "0004.html");
  // The user's own: kept, whatever they look like.
  const std::map<std::string, std::string> users = {
      {"123.bin", "mine"},  {"notes.txt", "mine"}, {"0001.bin.keep", "mine"},
      {"0001.gif", "mine"}, {"abcd.bin", "mine"},  {"index.tsv.old", "mine"},
      {"0001", "mine"},     {"x0001.bin", "mine"},
  };
  for (const auto& [name, text] : users) WriteText(dir / name, text);
  fs::create_symlink(tmp.path() / "nowhere", dir / "notes.lnk");  // a broken link of the user's
  fs::create_symlink(outside / "precious.bin", dir / "mine.bin");
  fs::create_directory(dir / "0009.bin");  // a folder named like a snapshot: not a run's file

  RunOptions options;
  options.snapshot_dir = dir;
  const RunResult r = kestrel::Run(options, OnePause);
  ASSERT_EQ(r.status, kExitEnded) << r.message;

  std::map<std::string, std::string> want = users;
  want["notes.lnk"] = "-> " + (tmp.path() / "nowhere").string();
  want["mine.bin"] = "-> " + (outside / "precious.bin").string();
  want["0009.bin"] = "/";
  const std::map<std::string, std::string> got = Entries(dir);
  for (const auto& [name, text] : want) {
    ASSERT_TRUE(got.count(name)) << name << " was removed";
    EXPECT_EQ(got.at(name), text) << name;
  }
  // The run's own files, regular and new; nothing else.
  EXPECT_EQ(got.size(), want.size() + 3);
  for (const char* name : {"0001.bin", "0002.bin", "index.tsv"}) {
    EXPECT_EQ(fs::symlink_status(dir / name).type(), fs::file_type::regular) << name;
  }
  EXPECT_EQ(got.at("0001.bin").size(), 4000u);
  EXPECT_EQ(got.at("index.tsv").substr(0, 4), "seq\t");
  // Outside: as it was.
  EXPECT_EQ(ReadAll(outside / "precious.bin"), "the user's");
  EXPECT_TRUE(fs::is_empty(outside / "folder"));
  EXPECT_FALSE(fs::exists(tmp.path() / "nowhere"));
}

TEST(SnapshotFolder, ALinkPutThereDuringTheRunIsNotWrittenThrough) {
  const TempDir tmp;
  const fs::path dir = tmp.path() / "snaps", precious = tmp.path() / "precious";
  WriteText(precious, "the user's");
  RunOptions options;
  options.snapshot_dir = dir;
  const RunResult r = kestrel::Run(options, [&] {
    Pause(0);                                        // 0001.bin
    fs::create_symlink(precious, dir / "0002.bin");  // where the end goes
  });
  EXPECT_EQ(r.status, kExitFailed);
  EXPECT_NE(r.message.find("cannot write " + (dir / "0002.bin").string()), std::string::npos)
      << r.message;
  EXPECT_EQ(ReadAll(precious), "the user's");
}

TEST(Outputs, TwoThatWouldBeTheSameFileAreRefusedBeforeAnythingIsWritten) {
  const TempDir tmp;
  const fs::path dir = tmp.path() / "snaps";
  fs::create_directories(tmp.path() / "elsewhere");
  fs::create_directory_symlink(dir, tmp.path() / "dirlink");
  fs::create_symlink(dir / "0001.bin", tmp.path() / "elsewhere" / "rec.cast");
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp.path());
  struct Case {
    fs::path record;
    bool refused;
  };
  const Case cases[] = {
      {dir / "0001.bin", true},
      {dir / "index.tsv", true},
      {dir / "00012.txt", true},
      {dir / "." / "0002.bin", true},
      {"snaps/0003.bin", true},                       // relative
      {"elsewhere/../snaps/0004.bin", true},          // with ..
      {tmp.path() / "dirlink" / "0005.bin", true},    // through a link to the folder
      {tmp.path() / "elsewhere" / "rec.cast", true},  // a link to a snapshot's name
      {dir, true},                                    // the folder itself
      {tmp.path() / "snaps/", true},
      {dir / "0001.bin.cast", false},
      {dir / "123.bin", false},
      {dir / "sub" / "0001.bin", false},
      {tmp.path() / "0001.bin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    RunOptions options;
    options.snapshot_dir = dir;
    options.record = c.record;
    if (!c.refused) fs::create_directories(c.record.parent_path());
    bool ran = false;
    const RunResult r = kestrel::Run(options, [&] {
      ran = true;
      OnePause();
    });
    if (c.refused) {
      EXPECT_EQ(r.status, kExitUsage);
      EXPECT_FALSE(ran);
      EXPECT_NE(r.message.find("the recording " + c.record.string()), std::string::npos)
          << r.message;
      EXPECT_NE(r.message.find(dir.string()), std::string::npos) << r.message;
      EXPECT_FALSE(fs::exists(dir)) << r.message;  // nothing written, not even the folder
    } else {
      EXPECT_EQ(r.status, kExitEnded) << r.message;
      EXPECT_TRUE(ran);
      EXPECT_EQ(ReadAll(c.record).substr(0, 12), "{\"version\": ");
    }
    fs::remove_all(dir);
  }
  fs::current_path(cwd);
}

// The names Windows reads as devices: a recording, a snapshot folder or a picture named so
// would write to the device (or to nothing), so the Windows build refuses them before anything
// is written, naming the file and the device, but for NUL itself, which writes to nothing as
// asked. Elsewhere they are ordinary names.
TEST(Outputs, WindowsDeviceNamesAreRefusedButNulItself) {
  const TempDir tmp;
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp.path());
  fs::create_directory("sub");
  struct Case {
    fs::path path;
    const char* device;
  };
  const std::vector<Case> devices = {{"aux.gif", "AUX"},
                                     {"COM1.cast", "COM1"},
                                     {"CON", "CON"},
                                     {"con.log", "CON"},
                                     {"Prn.data", "PRN"},
                                     {"nul.gif", "NUL"},
                                     {"NUL.tar.gz", "NUL"},
                                     {"nul.", "NUL"},
                                     {"lpt9", "LPT9"},
                                     {"Com3 .cast", "COM3"},
                                     {"aux:stream", "AUX"},
                                     {"sub/LPT1.gif", "LPT1"},
                                     {tmp.path() / "com7", "COM7"},
                                     {fs::path(u8"COM\u00b9.cast"), "COM\u00b9"},
                                     {fs::path(u8"lpt\u00b3"), "LPT\u00b3"}};
  const std::vector<fs::path> ordinary = {"auxiliary.cast", "com10.cast",   "COM0.cast",
                                          "lpt.cast",       "console.cast", "nul2",
                                          "x.con",          "a.aux.cast",   "sub/prn-list"};
  RunOptions options;
  options.keys = ParseKeyScript("");
#ifdef _WIN32
  for (const Case& c : devices) {
    SCOPED_TRACE(c.path.string());
    options.record = c.path;
    const RunResult r = kestrel::Run(options, OnePause);
    EXPECT_EQ(r.status, kExitFailed);
    const std::string reason = std::string(c.device) + " is a Windows device, not a file";
    EXPECT_EQ(r.message, "cannot write " + c.path.string() + ": " + reason);
    try {
      WriteWholeFile(c.path, "a picture");
      ADD_FAILURE() << "written";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write " + c.path.string() + ": " + reason);
    }
  }
  options.record.reset();
  for (const fs::path folder : {"aux", "nul", "COM2.d"}) {
    options.snapshot_dir = folder;
    const RunResult r = kestrel::Run(options, OnePause);
    EXPECT_EQ(r.status, kExitFailed);
    EXPECT_NE(r.message.find("cannot write snapshots to " + folder.string() + ": "),
              std::string::npos);
    EXPECT_NE(r.message.find("is a Windows device, not a folder"), std::string::npos);
  }
  // A recording refused before the snapshot folder is made.
  options.snapshot_dir = "snapshots";
  options.record = "aux.cast";
  EXPECT_EQ(kestrel::Run(options, OnePause).status, kExitFailed);
  options.snapshot_dir.reset();
  options.record.reset();
  // Nothing was written anywhere.
  EXPECT_EQ(Entries(tmp.path()), (std::map<std::string, std::string>{{"sub", "/"}}));
  // NUL itself, in any case: a run recorded to nothing, as asked.
  for (const fs::path nul : {"NUL", "nul", "Nul"}) {
    options.record = nul;
    EXPECT_EQ(kestrel::Run(options, OnePause).status, kExitEnded) << nul;
  }
#endif
  std::vector<fs::path> written = ordinary;
#ifndef _WIN32
  for (const Case& c : devices) written.push_back(c.path);
#endif
  for (const fs::path& path : written) {
    options.record = path;
    EXPECT_EQ(kestrel::Run(options, OnePause).status, kExitEnded) << path;
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
  }
  fs::current_path(cwd);
}

TEST(Outputs, AShorterFileOverALongerOneLeavesNothingOfIt) {
  const TempDir tmp;
  const fs::path record = tmp.path() / "run.cast", fresh = tmp.path() / "fresh.cast";
  RunOptions options;
  options.record = record;
  ASSERT_EQ(kestrel::Run(options,
                         [] {
                           for (int i = 0; i < 50; ++i) QFILL(1, 1, 25, 80, 'a' + i % 26, 7);
                         })
                .status,
            kExitEnded);
  const auto longer = fs::file_size(record);
  ASSERT_EQ(kestrel::Run(options, OnePause).status, kExitEnded);
  options.record = fresh;
  ASSERT_EQ(kestrel::Run(options, OnePause).status, kExitEnded);
  EXPECT_LT(fs::file_size(record), longer);
  EXPECT_EQ(ReadAll(record), ReadAll(fresh));

  // A picture too, and a file written whole.
  const fs::path text = tmp.path() / "picture.png";
  WriteText(text, std::string(100'000, 'x'));
  WriteWholeFile(text, "short");
  EXPECT_EQ(ReadAll(text), "short");
  WriteText(text, std::string(100'000, 'x'));
  WriteWholeFile(text, "short", LinkAtPath::kRefuse);
  EXPECT_EQ(ReadAll(text), "short");
}

TEST(Outputs, AFileNotCompletelyWrittenIsReported) {
  // The write fails: a device that is always full.
  try {
    WriteWholeFile("/dev/full", "bytes");
    ADD_FAILURE() << "reported as written";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot write /dev/full: No space left on device");
  }
#ifndef _WIN32  // a process's descriptors as /proc shows them
  // The close fails (as it does where a file system reports a lost write only then): here the
  // descriptor is closed under the file first.
  const TempDir tmp;
  const fs::path path = tmp.path() / "closing";
  OutputFile file(path);
  file.Write("bytes");
  int fd = -1;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) == path && !ec) fd = std::stoi(e.path().filename());
  }
  ASSERT_GE(fd, 0) << "no descriptor open on " << path;
  ASSERT_EQ(::close(fd), 0);
  try {
    file.Close();
    ADD_FAILURE() << "reported as written";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write " + path.string() + ": Bad file descriptor");
  }
#endif
}

TEST(Outputs, ALinkAtANamedPathIsFollowedOrRefusedAsAsked) {
  const TempDir tmp;
  const fs::path target = tmp.path() / "target", link = tmp.path() / "link";
  WriteText(target, "before");
  fs::create_symlink(target, link);
  WriteWholeFile(link, "through");  // a path the user named: as a shell's > does
  EXPECT_EQ(ReadAll(target), "through");
  try {
    WriteWholeFile(link, "refused", LinkAtPath::kRefuse);
    ADD_FAILURE() << "written through the link";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot write " + link.string()), std::string::npos);
  }
  EXPECT_EQ(ReadAll(target), "through");
  EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
}  // namespace kestrel::test
