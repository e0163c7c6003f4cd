"""The length-marker framing of keldran's binary files.

Every binary file that keldran writes (heads, drawdowns, cell-by-cell flows, the link file)
is a sequence of records. One record is framed as

    header   h bytes   the value 4*L + (h - 1), little-endian, where L = number of data bytes
    data     L bytes   the items of the record, one after the other, without gaps
    trailer  t bytes   the value 4*(L + h) + (t - 1), most significant byte first

The two low bits of the first header byte give h - 1, and the two low bits of the last
trailer byte (its least significant byte) give t - 1. t is the smallest size that holds
L + h (1 byte below 64, 2 below 16384, 3 below 4194304, else 4). h is chosen the same way
from L for records whose length is fixed (scalars and fixed texts), and is always 4 for
records that hold an array.

Items: int32 little-endian two's complement, real32 IEEE little-endian, real64 IEEE
little-endian, texts as bytes without terminator.

The reader checks both markers of every record, so that a truncated or corrupted file, or a
file of another kind, gives a ResultFileError naming the file and the record instead of a
wrong array.
"""

from __future__ import annotations

import os


class ResultFileError(ValueError):
    """A result file that cannot be read as the kind of file asked for."""

    def __init__(self, path, message, record=None, line=None):
        self.path = os.fspath(path)
        self.record = record
        self.line = line
        where = self.path
        if record is not None:
            where += f", record {record}"
        if line is not None:
            where += f", line {line}"
        super().__init__(f"{where}: {message}")


def _marker_size(value: int) -> int:
    if value < 64:
        return 1
    if value < 16384:
        return 2
    if value < 4194304:
        return 3
    return 4


def read_records(path) -> list[bytes]:
    """The data of every framed record of a binary file, in order."""
    path = os.fspath(path)
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise ResultFileError(path, e.strerror or str(e)) from None
    return split_records(data, path)


def split_records(data: bytes, path="<bytes>") -> list[bytes]:
    records = []
    pos = 0
    size = len(data)
    while pos < size:
        number = len(records) + 1
        h = (data[pos] & 3) + 1
        if pos + h > size:
            raise ResultFileError(path, f"the file ends inside the record's length marker (byte {pos})", number)
        header = int.from_bytes(data[pos:pos + h], "little")
        length = header >> 2
        if header & 3 != h - 1:
            raise ResultFileError(path, f"bad length marker at byte {pos}", number)
        start = pos + h
        end = start + length
        t = _marker_size(length + h)
        if end + t > size:
            raise ResultFileError(
                path, f"the file ends inside the record (byte {pos}: {length} data bytes announced, "
                f"{max(0, size - start)} present)", number)
        trailer = int.from_bytes(data[end:end + t], "big")
        if trailer != 4 * (length + h) + (t - 1):
            raise ResultFileError(
                path, f"the record's end marker does not match its length marker (byte {pos}); "
                "the file is corrupted or is not a keldran binary file", number)
        records.append(data[start:end])
        pos = end + t
    return records


def read_record_at(path, offset) -> bytes:
    """The data of the one framed record that starts at byte `offset` of a file (the arrays
    of a run description's companion file), with both of its markers checked."""
    path = os.fspath(path)
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            first = f.read(1)
            if not first:
                raise ResultFileError(path, f"ends before byte {offset}, where a record should start")
            h = (first[0] & 3) + 1
            header = int.from_bytes(first + f.read(h - 1), "little")
            length = header >> 2
            data = f.read(length)
            t = _marker_size(length + h)
            trailer = f.read(t)
    except OSError as e:
        raise ResultFileError(path, e.strerror or str(e)) from None
    if len(data) != length or len(trailer) != t:
        raise ResultFileError(path, f"ends inside the record at byte {offset}")
    if int.from_bytes(trailer, "big") != 4 * (length + h) + (t - 1):
        raise ResultFileError(path, f"the record at byte {offset} has an end marker that does not "
                              "match its length marker")
    return data


def frame(payload: bytes, fixed: bool) -> bytes:
    """One record framed as keldran writes it (for tests and tools that write such files)."""
    length = len(payload)
    h = _marker_size(length) if fixed else 4
    t = _marker_size(length + h)
    return ((4 * length + h - 1).to_bytes(h, "little") + payload
            + (4 * (length + h) + t - 1).to_bytes(t, "big"))


def distinct(values):
    """The values without repeats, in the order in which they first come."""
    return list(dict.fromkeys(values))
