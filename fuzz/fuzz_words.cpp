// Fuzz target for the word reader: each line of the input is taken apart word by word, in
// the modes the first byte picks, both with the reader's quiet error form and through the
// cursor that stops with a message.
#include "fuzz/harness.hpp"
#include "util/stop.hpp"
#include "util/units.hpp"
#include "util/words.hpp"

#include <string>

using namespace keldran;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const unsigned modes = data[0];
  const std::string_view text = fuzz::asText(data + 1, size - 1);

  fuzz::freshScratch();
  Units units;
  try {
    units.open(6, "list.lst");
    units.setMessageUnit(6);
    std::size_t start = 0;
    for (int lineNo = 0; start <= text.size() && lineNo < 32; ++lineNo) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      const std::string_view line = text.substr(start, end - start);
      start = end + 1;

      // The quiet form: a word that does not convert marks the line and gives 0.
      std::string buffer = lineBuffer(line, 1 + (modes & 0x7f));
      std::int32_t position = 1, wordStart = 0, wordEnd = 0, intValue = 0;
      float realValue = 0;
      for (int w = 0; w < 40 && position < static_cast<std::int32_t>(buffer.size()); ++w) {
        const int mode = static_cast<int>((modes >> (2 * (w % 4))) & 3u);
        readWord(units, buffer, position, wordStart, wordEnd, mode, intValue, realValue, -1, 11);
        (void)wordText(buffer, wordStart, wordEnd);
      }

      // The cursor, as the keyword readers use it; a bad number stops.
      WordCursor cursor(units, lineBuffer(line), 11, 6, line.size());
      for (int w = 0; w < 40 && !cursor.atEnd(); ++w) {
        std::int32_t i = 0;
        float r = 0;
        switch ((modes + static_cast<unsigned>(w)) % 5) {
        case 0:
          (void)cursor.word();
          break;
        case 1:
          (void)cursor.upperWord();
          break;
        case 2:
          (void)cursor.tryInteger(i);
          break;
        case 3:
          (void)cursor.tryReal(r);
          break;
        default:
          if (w % 2 == 0)
            (void)cursor.integer();
          else
            (void)cursor.real();
        }
        (void)cursor.lastWord();
      }
    }
  } catch (const Stop&) {
  }
  try {
    units.closeAll();
  } catch (const Stop&) {
  }
  return 0;
}
