// The batched reader against real files: what it reads itself, and what it
// leaves to plain reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tree_fixtures.h"

namespace zuvex::platform {
namespace {

using Kind = FileBatch::Result::Kind;

class FileBatchTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!batch_.start())
      GTEST_SKIP() << "batched reads are refused here (old kernel, seccomp "
                      "or emulator)";
    SystemError error = 0;
    ASSERT_TRUE(openRootFolder(tree_.root(), folder_, error)) << error;
  }

  void write(const std::string& name, const std::string& bytes) {
    tree_.write(name, bytes);
  }

  // Reads `names` in one batch.
  std::vector<FileBatch::Result> read(const std::vector<std::string>& names) {
    std::vector<FileBatch::Request> requests;
    for (const std::string& name : names)
      requests.push_back({&folder_, name.c_str()});
    std::vector<FileBatch::Result> results(names.size());
    batch_.read(requests.data(), requests.size(), results.data());
    return results;
  }

  FileBatch batch_;
  const TempTree tree_;
  const fs::path dir_ = tree_.root();
  Folder folder_;
};

TEST_F(FileBatchTest, ReadsWholeFilesAndLeavesTheRestToPlainReads) {
  const std::string head(FileBatch::kHead, 'h');
  write("small.html", "<p data-vorantel=\"k\">x</p>");
  write("empty.html", "");
  write("exact.html", head);
  write("page.html", std::string(4096, 'p'));  // ends where a page does
  write("longer.html", head + "tail");
  ASSERT_EQ(mkfifo((dir_ / "fifo.html").c_str(), 0600), 0);
  fs::create_symlink("small.html", dir_ / "link.html");
  fs::create_directory(dir_ / "folder.html");

  struct Case {
    std::string name;
    Kind kind;
    std::string head;
  };
  const std::vector<Case> cases = {
      {"small.html", Kind::Whole, "<p data-vorantel=\"k\">x</p>"},
      {"empty.html", Kind::Whole, ""},
      {"exact.html", Kind::Whole, head},
      {"page.html", Kind::Whole, std::string(4096, 'p')},
      {"longer.html", Kind::Head, head},
      // Never waited on, and never read: File says what it is.
      {"fifo.html", Kind::Plain, ""},
      // A name listed as a file that is now a link is not followed here.
      {"link.html", Kind::Plain, ""},
      {"folder.html", Kind::Plain, ""},
      {"missing.html", Kind::Plain, ""},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.name);
  const std::vector<FileBatch::Result> results = read(names);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(results[i].kind, cases[i].kind) << cases[i].name;
    EXPECT_EQ(results[i].head, cases[i].head) << cases[i].name;
  }
  EXPECT_TRUE(batch_.ready());
}

// Whether an open here can refuse anything but a regular file (EFTYPE,
// Linux 7.2), as a batch then asks it to; the batch tests run again with
// openat2 refused, as on a kernel that cannot.
bool opensRefuseIrregular() {
  open_how how{};
  how.flags = O_RDONLY | (uint64_t{1} << 32);
  return syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how) < 0 &&
         errno == 134;
}

TEST_F(FileBatchTest, DevicesAreNeverRead) {
  // Names listed as regular files that became devices before the batch:
  // left to File, which opens them to see what they are, and unread here.
  // Where the open can refuse them, not even opened. The system reports
  // every open and read of a watched node.
  const std::pair<const char*, unsigned> devices[] = {{"null.html", 3},
                                                      {"zero.html", 5}};
  for (const auto& [name, minor] : devices)
    if (mknod((dir_ / name).c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0)
      GTEST_SKIP() << "making device nodes needs root";
  const int probe = open((dir_ / "null.html").c_str(), O_RDONLY);
  if (probe < 0) GTEST_SKIP() << "device nodes cannot be opened here (nodev)";
  close(probe);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const auto& [name, minor] : devices)
    ASSERT_GE(
        inotify_add_watch(watch, (dir_ / name).c_str(), IN_ACCESS | IN_OPEN),
        0);
  write("page.html", "<p>x</p>");
  const std::vector<FileBatch::Result> results =
      read({"null.html", "page.html", "zero.html"});
  EXPECT_EQ(results[0].kind, Kind::Plain);
  EXPECT_EQ(results[1].kind, Kind::Whole);
  EXPECT_EQ(results[1].head, "<p>x</p>");
  EXPECT_EQ(results[2].kind, Kind::Plain);
  alignas(inotify_event) char events[4096];
  const ssize_t got = ::read(watch, events, sizeof events);
  bool opened = false;
  for (ssize_t at = 0; at < got;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    EXPECT_FALSE(event->mask & IN_ACCESS) << "a device was read";
    opened |= (event->mask & IN_OPEN) != 0;
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  // Opened only where the open could not refuse them: the way that checks
  // what it opened.
  EXPECT_EQ(opened, !opensRefuseIrregular());
  close(watch);
}

TEST_F(FileBatchTest, AReadThatStopsShortIsNoEnd) {
  // Only the first page in memory: a read that does not wait stops there,
  // and the file goes on after it.
  const std::string content(60 << 10, 'c');
  write("part.html", content);
  const int fd = open((dir_ / "part.html").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fdatasync(fd), 0);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  char page[4096];
  ASSERT_EQ(pread(fd, page, sizeof page, 0), 4096);
  close(fd);
  const FileBatch::Result result = read({"part.html"})[0];
  if (result.kind == Kind::Whole) {
    EXPECT_EQ(result.head, content);
  } else if (result.kind == Kind::Head) {
    EXPECT_EQ(result.head,
              std::string_view(content).substr(0, result.head.size()));
  }
}

TEST_F(FileBatchTest, FullBatchesOneAfterAnother) {
  // Every slot used, then used again: nothing of one batch shows in the next.
  std::vector<std::string> names;
  for (size_t i = 0; i < FileBatch::kMaxFiles; ++i) {
    names.push_back("f" + std::to_string(i) + ".html");
    write(names.back(), std::string(i * 100, 'a') + std::to_string(i));
  }
  for (int round = 0; round < 3; ++round) {
    const std::vector<FileBatch::Result> results = read(names);
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(results[i].kind, Kind::Whole) << names[i];
      EXPECT_EQ(results[i].head, std::string(i * 100, 'a') + std::to_string(i));
    }
    std::reverse(names.begin(), names.end());
    for (size_t i = 0; i < names.size(); ++i)
      write(names[i], std::string(i * 100, 'a') + std::to_string(i));
  }
}

TEST_F(FileBatchTest, AFileGoesOnWhereTheBatchLeftIt) {
  // Read on from the file the batch opened, in reads of any size, to its
  // end; the next batch's file in the same place is that file, not this.
  std::string large;
  for (size_t i = 0; large.size() < 3 * FileBatch::kHead; ++i)
    large += std::to_string(i) + ' ';
  write("large.html", large);
  write("next.html", "n");
  const FileBatch::Result result = read({"large.html"})[0];
  ASSERT_EQ(result.kind, Kind::Head);
  File file;
  if (!batch_.goOn(result, file))
    GTEST_SKIP() << "files are opened again here (no chains)";
  std::string content(result.head);
  char piece[5000];
  SystemError error = 0;
  for (size_t got; (got = file.read(piece, sizeof piece, error)) > 0;)
    content.append(piece, got);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(content, large);
  file.close();
  const FileBatch::Result next = read({"next.html"})[0];
  ASSERT_EQ(next.kind, Kind::Whole);
  EXPECT_EQ(next.head, "n");
}

// Rings set up ahead on one thread serve batches that start on others, and
// a batch past them sets up its own.
TEST_F(FileBatchTest, BatchesOnOtherThreadsTakeTheRingsSetUpAhead) {
  write("page.html", "p");
  FileBatch::prepare(2);
  std::vector<Kind> kinds(3, Kind::Plain);
  // No thread ends, taking its ring down, before all have read: a ring set
  // up after that could be mapped where it was.
  std::latch read(static_cast<std::ptrdiff_t>(kinds.size()));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kinds.size(); ++t)
    threads.emplace_back([this, t, &kinds, &read] {
      FileBatch batch;
      if (batch.start()) {
        const FileBatch::Request request{&folder_, "page.html"};
        FileBatch::Result result;
        batch.read(&request, 1, &result);
        if (result.head == "p") kinds[t] = result.kind;
      }
      read.arrive_and_wait();
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(kinds, std::vector<Kind>(3, Kind::Whole));
}

// A batch done with its ring leaves it to the next one on its thread,
// which reads on it as on a fresh one.
TEST_F(FileBatchTest, TheNextBatchOnAThreadReadsOnTheRingLeft) {
  const std::string large(FileBatch::kHead + 10, 'l');
  write("small.html", "s");
  write("large.html", large);
  const FileBatch::Request requests[] = {{&folder_, "small.html"},
                                         {&folder_, "large.html"}};
  {
    FileBatch first;
    ASSERT_TRUE(first.start());
  }  // leaves its ring
  for (int round = 0; round < 2; ++round) {
    FileBatch next;
    ASSERT_TRUE(next.start());
    FileBatch::Result results[2];
    next.read(requests, 2, results);
    ASSERT_EQ(results[0].kind, Kind::Whole) << round;
    EXPECT_EQ(results[0].head, "s");
    ASSERT_EQ(results[1].kind, Kind::Head) << round;
    EXPECT_EQ(results[1].head,
              std::string_view(large).substr(0, FileBatch::kHead));
  }
}

}  // namespace
}  // namespace zuvex::platform
