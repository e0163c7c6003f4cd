// What every fuzz target shares: a scratch folder for the files a run reads and writes, the
// example decks the package targets start from, and a run of a deck with bounds on its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keldran::fuzz {

// The input as text.
inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Empties the scratch folder of this process (made on first use, under the system's
// temporary folder, and the working folder from then on) and returns its path.
const std::string& freshScratch();

// Writes `text` to `name` in the working folder.
void writeFile(const std::string& name, std::string_view text);

// False for a package input that could make a run read a file outside the scratch folder:
// an OPEN/CLOSE control record whose line holds a path ("/dev/zero", "../x", "sub/x"). A
// slash anywhere else (the end of a free-form record, between format items) is fine.
bool staysInScratch(std::string_view text);

// One file of an example deck that a target replaces with its input. When `nameLine` is set
// it replaces the name-file line whose key is `replacesKey`, so that a package no example
// uses can be run in an example's model.
struct DeckCase {
  const char* folder;   // under examples/
  const char* nameFile; // the deck's name file
  const char* fileName; // the file the input replaces (or adds)
  const char* replacesKey = nullptr;
  const char* nameLine = nullptr;
};

// Runs the deck of `c` with `text` in place of its file, from the name file to the end of
// the run, with every phase of every package in the fixed order. To keep one input cheap a
// deck is cut short (it returns) when its work array would pass a few million cells, and it
// runs at most a few stress periods, time steps and solver iterations: a big or long deck is
// valid, only slow. An error stop is an expected end.
void runDeckCase(const DeckCase& c, std::string_view text);

// As runDeckCase for a whole name file in place of the deck's own.
void runNameFile(const DeckCase& c, std::string_view nameText);

// The case an input picks by its first byte; the rest of the input is the file's text.
template <std::size_t N>
void runSelected(const DeckCase (&cases)[N], const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return;
  const std::string_view text = asText(data + 1, size - 1);
  if (!staysInScratch(text))
    return;
  runDeckCase(cases[data[0] % N], text);
}

} // namespace keldran::fuzz
