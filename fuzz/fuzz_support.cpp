#include "fuzz/fuzz_support.hpp"

#include "util/stop.hpp"
#include "util/units.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace keldran::fuzz {
namespace {

// Made in the working folder at the first input (not in the shared temporary folder, which
// other programs clean), named by the process, removed with everything in it when the
// process ends.
struct ScratchFolder {
  std::filesystem::path path;
  ScratchFolder()
      : path(std::filesystem::current_path() / ("fuzz-scratch-" + std::to_string(::getpid()))) {}
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path& scratchFolder() {
  static const ScratchFolder folder;
  return folder.path;
}

} // namespace

Scratch::Scratch() {
  previous_ = std::filesystem::current_path().string();
  const auto& folder = scratchFolder();
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    std::filesystem::remove_all(entry.path(), ignored);
  std::filesystem::create_directories(folder); // made now, or again if something removed it
  std::filesystem::current_path(folder);
}

Scratch::~Scratch() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

std::string Scratch::file(std::string_view name) const {
  return (scratchFolder() / name).string();
}

void Scratch::write(std::string_view name, std::string_view text) const {
  std::ofstream out(file(name), std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string confined(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (char& c : text)
    if (c == '/' || c == '\0')
      c = '_';
  return text;
}

void guarded(const std::function<void(Units&)>& body) {
  Units units;
  try {
    body(units);
  } catch (const Stop&) {
  }
  try {
    units.closeAll();
  } catch (const Stop&) {
  }
}

} // namespace keldran::fuzz
