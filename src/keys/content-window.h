// A template's content as far as it has arrived, in file offsets: what the
// marker scanner and its byte searches look at.
#pragma once

#include <cstdint>

namespace zuvex {

// Content as far as it has arrived: the bytes at file offsets
// [base, end), and whether the file ends there.
struct Window {
  const char* data;  // the byte at offset `base`
  uint64_t base;
  uint64_t end;
  bool final;
};

}  // namespace zuvex
