#include "run/folder-scan.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "keys/content-stream.h"
#include "parallel-walk/parallel-walk.h"
#include "platform/platform.h"
#include "walk/serial-walk.h"

namespace zuvex {
namespace {

// Bytes read from a file at a time: large enough that calls are few, small
// enough to stay in the cache while they are scanned.
constexpr size_t kChunk = 64 << 10;

// Room the stream keeps beside a piece, for the bytes an element cut at
// the end of the last one still holds: with none, every file past a piece
// doubled it.
constexpr size_t kCutElement = 4 << 10;

// What one reader fills: its own catalogue, merged at the end.
struct ReaderState {
  Catalogue catalogue;
  ContentStream stream;
};

// Room in the reader's stream for `size` bytes of `t`; null, with
// `failure` set, when the element being read no longer fits in memory.
char* pieceRoom(const TemplateFile& t, ReaderState& reader, size_t size,
                ScanFailure& failure) {
  try {
    return reader.stream.room(size);
  } catch (const std::bad_alloc&) {
    // Only an element too long for memory is this file's own; memory the
    // catalogue took leaves any file short of its next piece.
    if (reader.stream.pending() < kChunk) throw;
    failure = {ScanFailure::Kind::CannotRead, t.path(),
               platform::outOfMemoryError()};
    return nullptr;
  }
}

// Reads `t` on after its head, into the reader's stream. False, with
// `failure` set, where that fails the run.
bool readRest(const TemplateFile& t, ReaderState& reader,
              ScanFailure& failure) {
  const uint64_t size = t.file->size();
  const bool sized = size != platform::File::kUnknownSize;
  uint64_t total = t.head.size();  // bytes read
  char probe = 0;
  bool heard = false;  // `probe` holds the last byte read, not yet stored
  // The head and the first piece fill one piece's room: the stream, kept
  // from file to file, holds no more than a piece but for a long element.
  size_t ask = t.head.size() < kChunk ? kChunk - t.head.size() : kChunk;
  for (;;) {
    // At the size it had, or where the size is not known before the
    // stream grows, only whether a byte follows is asked, into a byte of
    // its own: room for a piece that is not there could double a stream
    // that holds the whole file. A byte heard starts the next piece.
    const bool probing =
        !heard && (sized ? total == size : !reader.stream.fits(ask));
    platform::SystemError error = 0;
    size_t got = 0, asked = 1;
    if (probing) {
      got = t.file->read(&probe, 1, error);
      heard = got == 1;
    } else {
      char* to = pieceRoom(t, reader, ask, failure);
      if (to == nullptr) return false;
      const size_t from = heard ? 1 : 0;
      if (heard) to[0] = probe;
      asked = ask - from;
      got = t.file->read(to + from, asked, error);
      reader.stream.commit(from + got);
      heard = false;
      ask = kChunk;
    }
    if (got == 0) {
      // Below the root, the bytes read before an error still count.
      if (error == 0 || !t.isRoot) return true;
      failure = {ScanFailure::Kind::CannotRead, t.path(), error};
      return false;
    }
    total += got;
    // The size it had, reached by a short read: the end, without one more
    // call to hear it.
    if (!probing && got < asked && total == size) return true;
  }
}

bool scanTemplate(const TemplateFile& t, ReaderState& reader,
                  ScanFailure& failure) {
  try {
    if (t.file == nullptr) {
      reader.stream.scanWhole(reader.catalogue, t.order, t.head);
      return true;
    }
    reader.stream.begin(reader.catalogue, t.order);
    reader.stream.reserve(kChunk + kCutElement);
    if (!t.head.empty()) {
      std::memcpy(reader.stream.room(t.head.size()), t.head.data(),
                  t.head.size());
      reader.stream.commit(t.head.size());
    }
    if (!readRest(t, reader, failure)) return false;
    t.file->close();
    reader.stream.finish();
    return true;
  } catch (const std::bad_alloc&) {
    failure = {ScanFailure::Kind::OutOfMemory, {}, 0};
    return false;
  }
}

}  // namespace

void reserveScanDescriptors(unsigned threads) {
  const size_t free = platform::freeDescriptors();
  const unsigned readers = readerCount(threads);
#if ZUVEX_THREADS
  const size_t held = readers == 1 ? serialWalkDescriptors(free)
                                   : walkDescriptors(readers, free);
#else
  (void)readers;
  const size_t held = serialWalkDescriptors(free);
#endif
  platform::reserveDescriptors(std::min(held, free), free);
}

bool scanFolder(const std::string& root, std::vector<Catalogue>& catalogues,
                ScanFailure& failure, unsigned threads) {
  const unsigned readers = readerCount(threads);
  std::vector<ReaderState> states(readers);
  const TemplateSink sink = [&states](unsigned reader, const TemplateFile& file,
                                      ScanFailure& failed) {
    return scanTemplate(file, states[reader], failed);
  };
  // One reader walks on its own, with nothing of the parallel walk's
  // scheduling.
#if ZUVEX_THREADS
  const bool walked = readers == 1
                          ? walkSerially(root, sink, failure)
                          : walkTemplates(root, readers, sink, failure);
#else
  const bool walked = walkSerially(root, sink, failure);
#endif
  if (!walked) return false;
  catalogues.clear();
  for (ReaderState& state : states)
    catalogues.push_back(std::move(state.catalogue));
  return true;
}

bool scanFolder(const std::string& root, Catalogue& catalogue,
                ScanFailure& failure, unsigned threads) {
  std::vector<Catalogue> catalogues;
  if (!scanFolder(root, catalogues, failure, threads)) return false;
  catalogue = std::move(mergeCatalogues(catalogues));
  return true;
}

}  // namespace zuvex
