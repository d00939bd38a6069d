// Writes the sample bitmaps into a folder: make-samples <folder>.
// Without --list it writes the files; with --list it prints each name and the
// variant it shows.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "sample_pictures.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const auto& f : tessaline::samples::MakeSampleFiles())
      std::printf("%-34s %7zu bytes  %s\n", f.name.c_str(), f.bytes.size(),
                  f.variant.c_str());
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-samples <output folder> | --list\n");
    return 2;
  }
  const std::string folder = argv[1];
  for (const auto& f : tessaline::samples::MakeSampleFiles()) {
    // Write beside the target and rename, so a reader never sees half a file.
    const std::string path = folder + "/" + f.name;
    const std::string temp = path + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(f.bytes.data()),
                static_cast<std::streamsize>(f.bytes.size()));
      if (!out) {
        std::fprintf(stderr, "make-samples: cannot write %s\n", temp.c_str());
        return 1;
      }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
      std::fprintf(stderr, "make-samples: cannot rename %s\n", temp.c_str());
      return 1;
    }
  }
  return 0;
}
