// What every fuzz target shares: its entry functions, a scratch folder for the files an
// input becomes, and a guard that turns every way a reader ends into a return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace keldran {

class Units;

namespace fuzz {

// One entry function per reader that takes outside text or bytes. Each takes any bytes,
// never writes outside its scratch folder, and returns 0.
int fuzzNameFile(const std::uint8_t* data, std::size_t size);
int fuzzFormat(const std::uint8_t* data, std::size_t size);
int fuzzFreeForm(const std::uint8_t* data, std::size_t size);
int fuzzWords(const std::uint8_t* data, std::size_t size);
int fuzzArrays(const std::uint8_t* data, std::size_t size);
int fuzzBinary(const std::uint8_t* data, std::size_t size);
int fuzzPackages(const std::uint8_t* data, std::size_t size);
int fuzzRestartLink(const std::uint8_t* data, std::size_t size);
int fuzzHmgInput(const std::uint8_t* data, std::size_t size);

// The targets by name, for the fuzz programs and the regression test.
struct Target {
  const char* name;
  int (*entry)(const std::uint8_t*, std::size_t);
};
inline constexpr Target kTargets[] = {
    {"namefile", fuzzNameFile}, {"format", fuzzFormat},       {"freeform", fuzzFreeForm},
    {"words", fuzzWords},       {"arrays", fuzzArrays},       {"binary", fuzzBinary},
    {"packages", fuzzPackages}, {"restart", fuzzRestartLink}, {"hmg", fuzzHmgInput},
};

// A folder of its own in the working folder, made once per process and emptied before
// every input; the working folder is moved into it while an input runs, so
// that relative names in the input land there.
class Scratch {
public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string file(std::string_view name) const;
  void write(std::string_view name, std::string_view text) const;

private:
  std::string previous_; // the working folder to return to
};

// The bytes as text in which every name stays inside the scratch folder: a slash becomes
// an underscore, so no path can climb out of it or name an absolute place.
std::string confined(const std::uint8_t* data, std::size_t size);

// Runs `body` with a fresh unit table and every stop caught, and closes every unit after.
void guarded(const std::function<void(Units&)>& body);

} // namespace fuzz
} // namespace keldran
