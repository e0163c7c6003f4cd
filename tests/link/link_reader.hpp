// A reader of the flow-transport link file for the tests, written from the file's byte layout
// alone (framing, header, term headers, cell arrays, counted terms, areal terms), the way a
// transport model reads it: it shares no code with the writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace keldran::testing {

// One framed record: its data and whether its header marker had the short (fixed-length)
// or the 4-byte (run-time length) form.
struct LinkRecord {
  std::vector<std::uint8_t> data;
  bool shortHeader = false;
};

// Every record of a file's bytes. A header is 1 to 4 bytes (the low two bits of its first
// byte give the size less 1), little-endian, the length shifted left by 2; the trailer
// holds 4 (length + header) plus its own size less 1, most significant byte first.
// Anything that does not frame stops the read with a failure.
inline std::vector<LinkRecord> linkRecords(const std::vector<std::uint8_t>& bytes) {
  std::vector<LinkRecord> records;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t h = (bytes[at] & 3u) + 1;
    if (at + h > bytes.size()) {
      ADD_FAILURE() << "a header runs past the end of the file at byte " << at;
      break;
    }
    std::uint64_t marker = 0;
    for (std::size_t b = 0; b < h; ++b)
      marker |= static_cast<std::uint64_t>(bytes[at + b]) << (8 * b);
    const std::size_t length = static_cast<std::size_t>(marker >> 2);
    const std::size_t framed = length + h;
    const std::size_t t = framed < 64 ? 1 : framed < 16384 ? 2 : framed < 4194304 ? 3 : 4;
    if (at + h + length + t > bytes.size()) {
      ADD_FAILURE() << "a record of " << length << " bytes runs past the end at byte " << at;
      break;
    }
    std::uint64_t trailer = 0;
    for (std::size_t b = 0; b < t; ++b)
      trailer = (trailer << 8) | bytes[at + h + length + b];
    EXPECT_EQ(trailer, 4 * framed + (t - 1)) << "trailer of the record at byte " << at;
    const std::size_t shortest = length < 64 ? 1 : length < 16384 ? 2 : length < 4194304 ? 3 : 4;
    EXPECT_TRUE(h == 4 || h == shortest) << "header of the record at byte " << at;
    LinkRecord r;
    r.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + h),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + h + length));
    r.shortHeader = h == shortest && !(h == 4 && length >= 4194304);
    records.push_back(std::move(r));
    at += h + length + t;
  }
  return records;
}

inline std::int32_t linkInt(const std::vector<std::uint8_t>& d, std::size_t offset) {
  std::uint32_t v = 0;
  for (std::size_t b = 0; b < 4; ++b)
    v |= static_cast<std::uint32_t>(d.at(offset + b)) << (8 * b);
  return static_cast<std::int32_t>(v);
}
inline float linkReal(const std::vector<std::uint8_t>& d, std::size_t offset) {
  const std::uint32_t bits = static_cast<std::uint32_t>(linkInt(d, offset));
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

// The 47-byte header record.
struct LinkHeader {
  std::string version;
  std::int32_t wel = 0, drn = 0, rch = 0, evt = 0, riv = 0, ghb = 0;
  std::int32_t anyConstantHead = 0;
  std::int32_t steadyState = 0;
  std::int32_t numPeriods = 0;
};

// One cell entry of a counted term.
struct LinkEntry {
  std::int32_t layer = 0, row = 0, column = 0;
  float flow = 0.0f;
};

// One term of one time step.
struct LinkTerm {
  std::int32_t period = 0, step = 0, columns = 0, rows = 0, layers = 0;
  std::string label;        // without its trailing blanks
  std::vector<float> cells; // THKSAT, QXX, QYY, QZZ, STO
  bool counted = false;     // CNH, WEL, DRN, RIV, GHB
  std::int32_t count = 0;
  std::vector<LinkEntry> entries;
  std::vector<std::int32_t> layerRecord; // RCH, EVT
  std::vector<float> rates;              // RCH, EVT

  float cell(std::int32_t layer, std::int32_t row, std::int32_t column) const {
    return cells.at(
        static_cast<std::size_t>(((layer - 1) * rows + (row - 1)) * columns + (column - 1)));
  }
};

struct LinkFileContents {
  LinkHeader header;
  std::vector<LinkTerm> terms;
  bool complete = false; // every record was understood

  // The terms of one time step in file order.
  std::vector<const LinkTerm*> step(std::int32_t period, std::int32_t stepIndex) const {
    std::vector<const LinkTerm*> found;
    for (const LinkTerm& t : terms)
      if (t.period == period && t.step == stepIndex)
        found.push_back(&t);
    return found;
  }
  const LinkTerm* term(std::int32_t period, std::int32_t stepIndex,
                       const std::string& label) const {
    for (const LinkTerm& t : terms)
      if (t.period == period && t.step == stepIndex && t.label == label)
        return &t;
    return nullptr;
  }
  std::vector<std::string> labels(std::int32_t period, std::int32_t stepIndex) const {
    std::vector<std::string> found;
    for (const LinkTerm* t : step(period, stepIndex))
      found.push_back(t->label);
    return found;
  }
};

// Reads a whole link file. Header: 11 characters and nine int32. Each term: a term header
// of 36 bytes (period, step, columns, rows, layers, 16-character label) or a counted one of
// 40 (the count behind it); then by label: one array of every cell, `count` entries of 16
// bytes (layer, row, column, flow), or, for RCH and EVT, a layer record of int32 and a rate
// record of reals, one value per column and row.
inline LinkFileContents readLinkFile(const std::vector<std::uint8_t>& bytes) {
  LinkFileContents out;
  const std::vector<LinkRecord> records = linkRecords(bytes);
  if (records.empty()) {
    ADD_FAILURE() << "the link file is empty";
    return out;
  }
  const std::vector<std::uint8_t>& h = records[0].data;
  if (h.size() != 47 || !records[0].shortHeader) {
    ADD_FAILURE() << "the header record has " << h.size() << " bytes";
    return out;
  }
  out.header.version.assign(h.begin(), h.begin() + 11);
  out.header.wel = linkInt(h, 11);
  out.header.drn = linkInt(h, 15);
  out.header.rch = linkInt(h, 19);
  out.header.evt = linkInt(h, 23);
  out.header.riv = linkInt(h, 27);
  out.header.ghb = linkInt(h, 31);
  out.header.anyConstantHead = linkInt(h, 35);
  out.header.steadyState = linkInt(h, 39);
  out.header.numPeriods = linkInt(h, 43);

  std::size_t r = 1;
  auto next = [&](const char* what) -> const LinkRecord* {
    if (r >= records.size()) {
      ADD_FAILURE() << "the file ends before " << what;
      return nullptr;
    }
    return &records[r++];
  };
  while (r < records.size()) {
    const LinkRecord& head = records[r++];
    if ((head.data.size() != 36 && head.data.size() != 40) || !head.shortHeader) {
      ADD_FAILURE() << "record " << r - 1 << " of " << head.data.size()
                    << " bytes is not a term header";
      return out;
    }
    LinkTerm t;
    t.period = linkInt(head.data, 0);
    t.step = linkInt(head.data, 4);
    t.columns = linkInt(head.data, 8);
    t.rows = linkInt(head.data, 12);
    t.layers = linkInt(head.data, 16);
    t.label.assign(head.data.begin() + 20, head.data.begin() + 36);
    t.label.erase(t.label.find_last_not_of(' ') + 1);
    const auto layerCells = static_cast<std::size_t>(t.columns) * static_cast<std::size_t>(t.rows);
    const std::size_t allCells = layerCells * static_cast<std::size_t>(t.layers);
    if (head.data.size() == 40) {
      t.counted = true;
      t.count = linkInt(head.data, 36);
      for (std::int32_t e = 0; e < t.count; ++e) {
        const LinkRecord* entry = next("a cell entry");
        if (entry == nullptr)
          return out;
        if (entry->data.size() != 16 || !entry->shortHeader) {
          ADD_FAILURE() << t.label << " entry " << e + 1 << " has " << entry->data.size()
                        << " bytes";
          return out;
        }
        t.entries.push_back({linkInt(entry->data, 0), linkInt(entry->data, 4),
                             linkInt(entry->data, 8), linkReal(entry->data, 12)});
      }
    } else if (t.label == "RCH" || t.label == "EVT") {
      const LinkRecord* layers = next("a layer record");
      const LinkRecord* rates = layers == nullptr ? nullptr : next("a rate record");
      if (rates == nullptr)
        return out;
      EXPECT_EQ(layers->data.size(), 4 * layerCells) << t.label << " layer record";
      EXPECT_EQ(rates->data.size(), 4 * layerCells) << t.label << " rate record";
      EXPECT_FALSE(layers->shortHeader || rates->shortHeader) << t.label;
      for (std::size_t b = 0; b + 4 <= layers->data.size(); b += 4)
        t.layerRecord.push_back(linkInt(layers->data, b));
      for (std::size_t b = 0; b + 4 <= rates->data.size(); b += 4)
        t.rates.push_back(linkReal(rates->data, b));
    } else {
      const LinkRecord* cells = next("a cell array");
      if (cells == nullptr)
        return out;
      EXPECT_EQ(cells->data.size(), 4 * allCells) << t.label << " cell array";
      EXPECT_FALSE(cells->shortHeader) << t.label << " is an array: its header has 4 bytes";
      for (std::size_t b = 0; b + 4 <= cells->data.size(); b += 4)
        t.cells.push_back(linkReal(cells->data, b));
    }
    out.terms.push_back(std::move(t));
  }
  out.complete = true;
  return out;
}

} // namespace keldran::testing
