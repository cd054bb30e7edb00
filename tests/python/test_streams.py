"""Every stream format: arrays written are read back as they were, split
into the same utterances, also through gzip; the programs read the files."""
import os

import numpy as np
import pytest
import tarno

from conftest import MODEL, run

rng = np.random.default_rng(7)
plp = [rng.standard_normal((n, 13)).astype(np.float32) for n in (5, 1, 12)]
codes = [rng.integers(0, 256, (n, 13), dtype=np.uint8) for n in (5, 1, 12)]
lna = [rng.integers(0, 256, (n, 40), dtype=np.uint8) for n in (3, 9)]
samples = [rng.integers(-32767, 32768, n, dtype=np.int16) for n in (100, 0, 7)]

FORMATS = [
    # (writer, reader, utterances, extra reader arguments)
    (tarno.write_plp, tarno.read_plp, plp, {}),
    (tarno.write_features, tarno.read_features, codes, {}),
    (lambda p, u: tarno.write_features(p, u, nopad=True), tarno.read_features, codes,
     {"nopad": True}),
    (tarno.write_lna, tarno.read_lna, lna, {}),
    (tarno.write_samples, tarno.read_samples, samples, {}),
]


@pytest.mark.parametrize("name", ["f", "f.gz"])
@pytest.mark.parametrize("write,read,utterances,options", FORMATS)
def test_round_trip(tmp_path, name, write, read, utterances, options):
    path = tmp_path / name
    write(path, utterances)
    back = read(path, **options)
    assert len(back) == len(utterances)
    for a, b in zip(back, utterances):
        assert a.dtype == b.dtype and a.shape == b.shape and np.array_equal(a, b)
    if name.endswith(".gz"):
        write(tmp_path / "plain", utterances)
        assert os.popen(f"gzip -dc {path}", "r", -1).buffer.read() == \
            (tmp_path / "plain").read_bytes()


def test_one_array_is_one_utterance_and_frames_after_the_last_mark_are_one_more(tmp_path):
    tarno.write_lna(tmp_path / "one", lna[1])
    data = bytearray((tmp_path / "one").read_bytes())
    assert [data[i * 41] for i in range(9)] == [0] * 8 + [0x80]
    # Frames after the last end mark: one more utterance.
    (tmp_path / "open").write_bytes(bytes(data) + bytes(data[:41 * 2]))
    back = tarno.read_lna(tmp_path / "open")
    assert [u.shape[0] for u in back] == [9, 2]
    assert tarno.read_lna(os.devnull) == []


def test_an_end_mark_inside_samples_is_written_as_the_programs_write_it(tmp_path):
    tarno.write_samples(tmp_path / "s", np.array([1, -32768, 2], np.int16))
    assert (tmp_path / "s").read_bytes() == bytes([0, 1, 0x80, 1, 0, 2, 0x80, 0])


def test_programs_read_what_the_module_writes(tmp_path):
    """Byte codes written by the module run through netrun as the module's own."""
    tarno.write_features(tmp_path / "c.ftr", codes)
    run("netrun", os.path.join(MODEL, "net.wts"), tmp_path / "c.ftr", tmp_path / "c.lna")
    result = tarno.Network().posteriors(codes)
    assert tarno.read_lna(tmp_path / "c.lna") and \
        all(np.array_equal(a, b) for a, (_, b) in zip(tarno.read_lna(tmp_path / "c.lna"), result))
