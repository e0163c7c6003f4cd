"""The link-file reader: on bytes laid out by hand, and against the cell-by-cell file of the
same run where both hold the same flows."""

import os
import struct

import numpy as np
import pytest

import keldran
from conftest import copy_example, run_model


def _term(period, step, label, count=None):
    body = struct.pack("<5i", period, step, 2, 1, 1) + label.ljust(16).encode()
    if count is None:
        return bytes([0x90]) + body + bytes([0x94])  # 36 data bytes, fixed length
    return bytes([0xA0]) + body + struct.pack("<i", count) + bytes([0xA4])  # 40 data bytes


def test_link_records_laid_out_by_hand(tmp_path):
    # A grid of 2 columns, 1 row, 1 layer; one step with THKSAT, QXX and one well.
    header = b"MT3D3.00.99" + struct.pack("<9i", 12, 0, 0, 0, 0, 0, 1, 1, 1)
    data = bytes([0xBC]) + header + bytes([0xC0])  # 47 data bytes
    data += _term(1, 1, "THKSAT")
    data += bytes([0x23, 0, 0, 0]) + struct.pack("<2f", 5.5, 1.0e30) + bytes([0x30])  # array of 8 bytes
    data += _term(1, 1, "QXX")
    data += bytes([0x23, 0, 0, 0]) + struct.pack("<2f", -2.25, 0.0) + bytes([0x30])
    data += _term(1, 1, "WEL", count=1)
    data += bytes([0x40]) + struct.pack("<3if", 1, 1, 2, -7.5) + bytes([0x44])  # 16 data bytes
    path = tmp_path / "hand.lnk"
    path.write_bytes(data)
    link = keldran.read_link(str(path))
    assert link.header.version == "MT3D3.00.99" and link.header.well_unit == 12
    assert link.header.num_periods == 1 and link.shape == (1, 1, 2)
    # THKSAT's 1.0E30 marks an inactive cell: NaN, unless the stored values are asked for.
    np.testing.assert_array_equal(link.get("THKSAT").data, np.float32([[[5.5, np.nan]]]))
    np.testing.assert_array_equal(keldran.read_link(str(path), raw=True).get("THKSAT").data,
                                  np.float32([[[5.5, 1.0e30]]]))
    np.testing.assert_array_equal(link.get("QXX").data, np.float32([[[-2.25, 0.0]]]))
    assert link.get("WEL").entries == [(1, 1, 2, -7.5)]
    np.testing.assert_array_equal(link.get("WEL").cell_array(link.shape), np.float32([[[0.0, -7.5]]]))

    path.write_bytes(data[:-10])
    with pytest.raises(keldran.ResultFileError, match="record 7"):
        keldran.read_link(str(path))


@pytest.mark.parametrize("cell", [(0, 1, 1), (1, 1, 3), (2, 1, 1), (1, -1, 2)])
def test_a_link_entry_outside_the_grid_is_refused(tmp_path, cell):
    # Once a damaged cell number became an IndexError in cell_array, or (for 0) quietly
    # landed on the last cell of the grid.
    header = b"MT3D3.00.99" + struct.pack("<9i", 12, 0, 0, 0, 0, 0, 0, 1, 1)
    data = bytes([0xBC]) + header + bytes([0xC0]) + _term(1, 1, "WEL", count=1)
    data += bytes([0x40]) + struct.pack("<3if", *cell, -7.5) + bytes([0x44])
    path = tmp_path / "bad.lnk"
    path.write_bytes(data)
    with pytest.raises(keldran.ResultFileError, match=r"record 3: the WEL entry's cell .* outside the 1 x 1 x 2 grid"):
        keldran.read_link(str(path))


# The cell-by-cell terms that hold the same flows as link terms, with the same signs.
SAME_FLOWS = {"QXX": "FLOW RIGHT FACE", "QYY": "FLOW FRONT FACE", "QZZ": "FLOW LOWER FACE",
              "WEL": "WELLS", "DRN": "DRAINS", "RIV": "RIVER LEAKAGE", "GHB": "HEAD DEP BOUNDS",
              "RCH": "RECHARGE", "EVT": "ET"}


def test_link_file_agrees_with_the_cell_by_cell_file(tmp_path):
    folder = copy_example("river-valley", tmp_path)
    with open(os.path.join(folder, "valley.nam"), "a") as f:
        f.write("LMT 50 valley.lnk\n")
    done = run_model(folder, "valley.nam")
    if done.returncode != 0 and "PACKAGE LMT IS NOT AVAILABLE" in open(os.path.join(folder, "valley.lst")).read():
        pytest.skip("this build of keldran has no link package")
    assert done.returncode == 0, done.stdout
    link = keldran.read_link(os.path.join(folder, "valley.lnk"))
    cbc = keldran.read_budget(os.path.join(folder, "valley.cbc"))
    compared = 0
    for period, step in cbc.steps:
        for term, label in SAME_FLOWS.items():
            try:
                flows = cbc.get(label, period, step).data
                linked = link.get(term, period, step).cell_array(link.shape)
            except KeyError:
                continue
            np.testing.assert_allclose(linked, flows, rtol=1e-5, atol=1e-4 * max(1.0, np.abs(flows).max()),
                                       err_msg=f"{term} at period {period}, step {step}")
            compared += 1
    assert compared >= 9
