"""The text rules of the deck reader and writer: fields, free form and words read as the
program reads them, and number texts that the program reads back as the same 32-bit value."""

import numpy as np
import pytest

import keldran
from conftest import keldran_exe
from keldran import deck as kd
from keldran.deck_text import (FreeFault, ReadFault, Words, parse_format, parse_integer_field,
                               parse_real_field, read_free, read_with_format, real_text)


def _lines(*lines):
    it = iter(lines)
    return lambda: next(it, None)


def test_fixed_fields_read_by_the_record_rules():
    cases = [  # field, decimals, scale, value
        ("       2.5", 0, 0, 2.5), ("        25", 0, 0, 25.0), ("        12", 1, 0, 1.2),
        ("          ", 0, 0, 0.0), (" 1 2 . 5  ", 0, 0, 12.5), ("   1.5+3  ", 0, 0, 1500.0),
        ("    1.5D-3", 0, 0, 0.0015), ("      -.25", 0, 0, -0.25), ("   1000.  ", 0, 2, 10.0),
        ("   1.0E+3 ", 0, 2, 1000.0), ("  3.4E+38 ", 0, 0, 3.4e38)]
    for field, d, k, value in cases:
        assert parse_real_field(field, d, k) == np.float32(value), field
    for bad in ("  1.2.3", "  12x", "  E5", "  1e39", "1 e"):
        assert parse_real_field(bad) is None, bad
    assert [parse_integer_field(f) for f in ("        ", "  -12 ", "- 1 2", "2147483647")] == [0, -12, -12, 2147483647]
    assert parse_integer_field("2147483648") is None and parse_integer_field(" 1.0") is None


def test_a_format_reads_fields_by_columns_with_reversion_groups_and_scale():
    fmt = parse_format("(1X,2(I3,F5.1))")
    assert read_with_format(_lines(" 12  2.5  7   25", "  1 1.25"), fmt, ["I", "R", "I", "R", "I", "R"]) == [
        12, 2.5, 7, 2.5, 1, np.float32(1.25)]
    assert read_with_format(_lines("   12", "   34"), parse_format("(I5/I5)"), ["I", "I"]) == [12, 34]
    with pytest.raises(ReadFault) as e:
        read_with_format(_lines("   1.5"), parse_format("(I6)"), ["I"])
    assert e.value.kind == "bad" and e.value.columns == (1, 6)
    with pytest.raises(ReadFault) as e:
        read_with_format(_lines("\t12"), parse_format("(I6)"), ["I"])
    assert e.value.kind == "tab"
    with pytest.raises(ReadFault) as e:
        read_with_format(_lines("  1.5"), parse_format("(F5.0)"), ["I"])
    assert e.value.kind == "mismatch"
    for bad in ("(10F14)", "10F4.0", "(F4.0 I5)", "(1P,'x)", "(0I5)"):
        with pytest.raises(ValueError, match="cannot be parsed"):
            parse_format(bad)


def test_free_form_takes_repeats_nulls_slashes_and_quotes():
    assert read_free(_lines("1,,3 2*7 /", "x"), ["I"] * 6, [0] * 6) == [1, 0, 3, 7, 7, 0]
    assert read_free(_lines("1.5", "  2.5e1, 3"), ["R"] * 3) == [1.5, 25.0, 3.0]
    assert read_free(_lines("'a b,c' 5", ""), [("A", 0), "I"]) == ["a b,c", 5]
    assert read_free(_lines(",2"), ["I", "I"], [9, 9]) == [9, 2]  # a leading comma is a null
    with pytest.raises(FreeFault) as e:
        read_free(_lines("1 2.5"), ["I", "I"])
    assert e.value.kind == "bad" and e.value.text == "2.5"
    with pytest.raises(FreeFault) as e:
        read_free(_lines("1 2"), ["I", "I", "I"])
    assert e.value.kind == "eof" and e.value.taken == 2


def test_words_split_at_blanks_commas_and_tabs_and_never_use_the_last_column():
    w = Words("  12, 3.5 'two words'\tx", 80)
    assert (w.integer(), w.real(), w.word(), w.word(), w.word()) == (12, 3.5, "two words", "x", "")
    assert w.at_end
    w = Words("ab".ljust(10) + "cd", 12, cut=True)  # cd reaches the last column: only c is read
    assert (w.word(), w.word()) == ("ab", "c")
    with pytest.raises(ValueError):
        Words("12X", 80).integer()
    with pytest.raises(ValueError):
        Words("1" * 21, 80).integer()


def test_number_texts_read_back_as_the_same_32_bit_values():
    rng = np.random.default_rng(7)
    values = rng.integers(0, 2 ** 32, size=20000, dtype=np.uint64).astype(np.uint32).view(np.float32)
    values = values[np.isfinite(values)]
    values = np.concatenate([values, np.float32([0.0, -0.0, 0.1, 1e-45, 3.4028235e38, -1.17549435e-38])])
    for v in values:
        text = real_text(v)
        back = parse_real_field(text)
        assert back is not None and back.view(np.uint32) == v.view(np.uint32), (v, text)
        short = real_text(v, 10)
        if short is not None:
            assert len(short) <= 10
            assert parse_real_field(short.rjust(10)).view(np.uint32) == v.view(np.uint32), (v, short)
    assert real_text(np.float32(-0.33333334), 10) == "-.33333334"
    assert real_text(np.float32(1.2345678e-05), 10) is None  # eight digits and an exponent: 11 columns


@pytest.mark.parametrize("free", [True, False], ids=["free", "fixed"])
def test_the_program_reads_the_written_arrays_as_the_same_32_bit_values(tmp_path, free):
    """Random bit patterns (every magnitude, subnormals included) as layer bottoms and cell
    widths: the run description holds the values the program read, exactly."""
    rng = np.random.default_rng(3)
    bits = rng.integers(0, 2 ** 32, size=12 * 20, dtype=np.uint64).astype(np.uint32).view(np.float32)
    bits = np.where(np.isfinite(bits), bits, np.float32(1.5)).reshape(12, 20)
    delr = np.abs(bits[0])
    deck = kd.Deck("exact")
    deck.add(kd.BAS(numLayers=1, numRows=12, numCols=20, freeFormat=free, IBOUND=0, STRT=0.0))
    deck.add(kd.BCF(steadyState=1, LAYCON=[1], DELR=delr, DELC=1.0, hydCond=1.0, layerBottom=bits))
    # No cell is active, so nothing is solved: the run ends without converging, after its
    # description holds the grid.
    with pytest.raises(keldran.RunError) as e:
        deck.run(tmp_path / "exact", exe=keldran_exe())
    grid = e.value.result.description.grid
    bottom = np.array(grid["layers"][0]["bottom"], dtype=np.float64).astype(np.float32)
    widths = np.array(grid["DELR"], dtype=np.float64).astype(np.float32)
    assert np.array_equal(bottom.view(np.uint32), bits.view(np.uint32))
    assert np.array_equal(widths.view(np.uint32), delr.view(np.uint32))
