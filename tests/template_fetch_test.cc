// A reader's batch: the files it reads, and the large ones it gives back
// when other readers have nothing to read.
#include "parallel-walk/template-fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "parallel-walk/folder-budget.h"
#include "tree_fixtures.h"

namespace zuvex {
namespace {

// Files given back, by name, and whether any are wanted.
class Sharing final : public FileSharing {
 public:
  explicit Sharing(bool wanted) : wanted_(wanted) {}
  bool wanted() const override { return wanted_; }
  void giveBack(FileJob* jobs, size_t count) override {
    for (size_t i = 0; i < count; ++i) given.push_back(jobs[i].name);
  }
  void holdLarge(size_t more) override {
    held += more;
    most = std::max(most, held);
  }
  void letGoLarge(size_t fewer) override { held -= fewer; }
  std::vector<std::string> given;
  size_t held = 0;  // back to 0 once the batch is done
  size_t most = 0;

 private:
  bool wanted_;
};

class TemplateFetchTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!batch_.start()) GTEST_SKIP() << "no batched reads here";
  }

  // Reads the files `sizes` gives (name: bytes) as one batch; the names
  // read, each with the size it was read at.
  std::vector<std::string> readAll(
      const std::vector<std::pair<std::string, size_t>>& sizes,
      Sharing& sharing, size_t& read) {
    for (const auto& [name, size] : sizes)
      tree_.write(name, std::string(size, 'x'));
    FolderBudget budget(1000);
    platform::Folder folder;
    platform::SystemError error = 0;
    EXPECT_TRUE(platform::openRootFolder(tree_.root(), folder, error));
    const FolderRef shared = budget.adopt(std::move(folder));
    std::vector<FileJob> jobs;
    for (size_t i = 0; i < sizes.size(); ++i)
      jobs.push_back({shared, rootPath(tree_.root()), sizes[i].first, i, true});
    std::vector<std::string> seen;
    const TemplateSink sink = [&](unsigned, const TemplateFile& file,
                                  ScanFailure&) {
      size_t size = file.head.size();
      if (file.file != nullptr) {
        char buffer[4096];
        platform::SystemError readError = 0;
        for (size_t got;
             (got = file.file->read(buffer, sizeof buffer, readError)) > 0;)
          size += got;
      }
      seen.push_back(std::string(file.name) + ":" + std::to_string(size));
      return true;
    };
    WalkFailure failure;
    TemplateFetch fetch(tree_.root(), sink, failure);
    read = fetch.readBatch(jobs.data(), jobs.size(), 0, batch_, sharing);
    EXPECT_FALSE(failure.failed());
    return seen;
  }

  platform::FileBatch batch_;
  const TempTree tree_;
};

constexpr size_t kLarge = platform::FileBatch::kHead + 1000;

// Past the first large file, the large ones go back; small ones are read
// here all the same.
TEST_F(TemplateFetchTest, GivesBackTheLargeFilesAfterTheFirstWhenWanted) {
  Sharing sharing(true);
  size_t read = 0;
  const std::vector<std::string> seen = readAll({{"a.html", 10},
                                                 {"b.html", kLarge},
                                                 {"c.html", kLarge},
                                                 {"d.html", 20},
                                                 {"e.html", kLarge}},
                                                sharing, read);
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(seen,
            (std::vector<std::string>{
                "a.html:10", "b.html:" + std::to_string(kLarge), "d.html:20"}));
  EXPECT_EQ(sharing.given, (std::vector<std::string>{"c.html", "e.html"}));
  EXPECT_EQ(sharing.most, 3u);
  EXPECT_EQ(sharing.held, 0u);
}

TEST_F(TemplateFetchTest, ReadsTheWholeBatchWhenNobodyWaits) {
  Sharing sharing(false);
  size_t read = 0;
  const std::vector<std::string> seen = readAll(
      {{"a.html", kLarge}, {"b.html", kLarge}, {"c.html", 5}}, sharing, read);
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_TRUE(sharing.given.empty());
  EXPECT_EQ(sharing.most, 2u);
  EXPECT_EQ(sharing.held, 0u);
}

}  // namespace
}  // namespace zuvex
