// The floors: zuvex's own walk and file selection, reading every selected
// file and parsing nothing. No implementation can go much below them.
//
//   floor <folder>           one thread, each file read whole into a buffer
//   floor --chunked <folder> in cache-sized chunks into a small buffer per
//                            reader, with folders listed and files read on
//                            every hardware thread, as zuvex does
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"
#include "walk.h"

namespace {

using zuvex::TemplateFile;
using zuvex::platform::SystemError;

// What one reader keeps: its buffer and what it read.
struct Reader {
  std::vector<char> buffer;
  size_t bytes = 0;
  size_t files = 0;
};

bool readWhole(const TemplateFile& t, Reader& reader) {
  std::vector<char>& buffer = reader.buffer;
  buffer.resize(std::max<size_t>(buffer.size(), t.file.size() + 1));
  size_t used = 0;
  SystemError error = 0;
  while (size_t got =
             t.file.read(buffer.data() + used, buffer.size() - used, error)) {
    used += got;
    if (used == t.file.size()) break;
    if (used == buffer.size()) buffer.resize(buffer.size() * 2);
  }
  reader.bytes += used;
  ++reader.files;
  return true;
}

bool readChunked(const TemplateFile& t, Reader& reader) {
  constexpr size_t kChunk = 128 << 10;
  reader.buffer.resize(kChunk);
  SystemError error = 0;
  uint64_t total = 0;
  while (size_t got = t.file.read(reader.buffer.data(), kChunk, error)) {
    total += got;
    if (got < kChunk && total == t.file.size()) break;
  }
  reader.bytes += total;
  ++reader.files;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool chunked = argc > 2 && std::strcmp(argv[1], "--chunked") == 0;
  if (argc < 2 || (argc > 2 && !chunked)) {
    std::fputs("usage: floor [--chunked] <folder_path>\n", stderr);
    return 1;
  }
  const unsigned count = chunked ? zuvex::readerCount(0) : 1;
  std::vector<Reader> readers(count);
  zuvex::ScanFailure failure;
  zuvex::walkTemplates(
      chunked ? argv[2] : argv[1], count,
      [&](unsigned r, const TemplateFile& t, zuvex::ScanFailure&) {
        return chunked ? readChunked(t, readers[r]) : readWhole(t, readers[r]);
      },
      failure);
  size_t files = 0, bytes = 0;
  for (const Reader& r : readers) {
    files += r.files;
    bytes += r.bytes;
  }
  std::printf("%zu files, %zu bytes\n", files, bytes);
  return 0;
}
