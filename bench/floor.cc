// The floors: zuvex's own walk and file selection, reading every selected
// file and parsing nothing. No implementation can go much below them.
//
//   floor <folder>           one thread, each file read whole into a buffer
//   floor --chunked <folder> the same in cache-sized chunks into one small
//                            buffer, with a reader per hardware thread
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "scan.h"

namespace {

using zuvex::platform::File;
using zuvex::platform::SystemError;

bool openEntry(const zuvex::WalkEntry& entry, File& file) {
  if (entry.error != 0 || entry.isDirectory ||
      !zuvex::isTemplatePath(entry.path))
    return false;
  SystemError error = 0;
  return zuvex::openEntryFile(entry, file, error);
}

size_t wholeFloor(const std::string& root, size_t& files) {
  std::vector<char> buffer;
  size_t bytes = 0;
  zuvex::walkTree(root, [&](const zuvex::WalkEntry& entry) {
    File file;
    if (!openEntry(entry, file)) return true;
    buffer.resize(std::max<size_t>(buffer.size(), file.size() + 1));
    size_t used = 0;
    SystemError error = 0;
    while (size_t got =
               file.read(buffer.data() + used, buffer.size() - used, error)) {
      used += got;
      if (used == file.size()) break;
      if (used == buffer.size()) buffer.resize(buffer.size() * 2);
    }
    bytes += used;
    ++files;
    return true;
  });
  return bytes;
}

size_t chunkedFloor(const std::string& root, size_t& files) {
  constexpr size_t kChunk = 128 << 10;
  const unsigned threads =
      std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::mutex mutex;
  std::condition_variable ready, room;
  std::deque<File> queue;
  bool done = false;
  size_t bytes = 0;
  std::vector<std::thread> readers;
  for (unsigned i = 0; i < threads; ++i) {
    readers.emplace_back([&] {
      auto buffer = std::make_unique<char[]>(kChunk);
      size_t mine = 0;
      for (;;) {
        File file;
        {
          std::unique_lock lock(mutex);
          ready.wait(lock, [&] { return done || !queue.empty(); });
          if (queue.empty()) break;
          file = std::move(queue.front());
          queue.pop_front();
          room.notify_one();
        }
        SystemError error = 0;
        uint64_t total = 0;
        while (size_t got = file.read(buffer.get(), kChunk, error)) {
          total += got;
          if (got < kChunk && total == file.size()) break;
        }
        mine += total;
      }
      std::lock_guard lock(mutex);
      bytes += mine;
    });
  }
  zuvex::walkTree(root, [&](const zuvex::WalkEntry& entry) {
    File file;
    if (!openEntry(entry, file)) return true;
    std::unique_lock lock(mutex);
    room.wait(lock, [&] { return queue.size() < 4 * threads; });
    queue.push_back(std::move(file));
    ++files;
    ready.notify_one();
    return true;
  });
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  ready.notify_all();
  for (std::thread& t : readers) t.join();
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const bool chunked = argc > 2 && std::strcmp(argv[1], "--chunked") == 0;
  if (argc < 2 || (argc > 2 && !chunked)) {
    std::fputs("usage: floor [--chunked] <folder_path>\n", stderr);
    return 1;
  }
  size_t files = 0;
  const size_t bytes =
      chunked ? chunkedFloor(argv[2], files) : wholeFloor(argv[1], files);
  std::printf("%zu files, %zu bytes\n", files, bytes);
  return 0;
}
