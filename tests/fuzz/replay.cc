// Runs a fuzz target over saved inputs (files, or folders of them) without
// libFuzzer, so every compiler and every test run checks the corpus.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../test_filesystem.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size);

int main(int argc, char** argv) {
  std::vector<zuvex::fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const zuvex::fs::path arg(argv[i]);
    if (zuvex::fs::is_directory(arg)) {
      for (const auto& entry : zuvex::fs::directory_iterator(arg))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    } else {
      inputs.push_back(arg);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs\n");
    return 1;
  }
  for (const auto& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
      return 1;
    }
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    LLVMFuzzerTestOneInput(reinterpret_cast<const unsigned char*>(data.data()),
                           data.size());
  }
  std::printf("%zu inputs passed\n", inputs.size());
  return 0;
}
