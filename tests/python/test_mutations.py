"""Mutated files through every reader of the module, in this one process.

Each reader gets valid files of its format damaged by seeded mutations
(bytes changed, inserted, removed, the file cut short), plain and through
gzip (also a compressed stream cut short). A call either returns or raises
ValueError or OSError; what a failed call leaves behind (descriptors, gzip
processes, temporaries, the library's records of its streams) is found by
the checks between the calls, and under the sanitizer build (which runs
this suite with the sanitizer runtime preloaded) by the sanitizers.

TARNO_PY_MUTATIONS sets the number of mutated files (default 600); the run
is the same for the same number.
"""
import gzip
import os
import random
import wave

import numpy as np
import pytest
import tarno

from conftest import DATA, MODEL

PHI = os.path.join(MODEL, "phones.phi")
PRIORS = os.path.join(MODEL, "priors.txt")
COUNT = int(os.environ.get("TARNO_PY_MUTATIONS", "600"))


def seeds(d):
    """(name, bytes, reader) for every format the module reads."""
    rng = np.random.default_rng(3)
    tarno.write_plp(d / "s.plp", [rng.standard_normal((n, 13)).astype(np.float32) for n in (3, 2)])
    tarno.write_features(d / "s.ftr", [rng.integers(0, 256, (n, 13), dtype=np.uint8)
                                       for n in (3, 2)])
    lna = np.full((4, 40), 0, np.uint8)
    lna[:, 0] = 255
    tarno.write_lna(d / "s.lna", [lna, lna[:2]])
    tarno.write_samples(d / "s.utt", [np.arange(-50, 50, dtype=np.int16), np.ones(9, np.int16)])
    with wave.open(str(d / "s.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(np.arange(300, dtype="<i2").tobytes())
    model = d / "model"
    model.mkdir()
    for name in ("phones.phi", "priors.txt", "decode.txt"):
        (model / name).write_bytes(open(os.path.join(MODEL, name), "rb").read())
    arpa = open(os.path.join(MODEL, "phones.arpa"), "rb").read()
    weights = open(os.path.join(DATA, "ref", "fixture.wts"), "rb").read()
    codes = lna[:1].copy()

    def decoder_with(name):
        def read(path):
            if name == "lm":
                return tarno.Decoder(phones=PHI, priors=PRIORS, lm=path, nocheck=True).decode(codes)
            if name == "phones":
                return tarno.Decoder(phones=path, priors=PRIORS)
            if name == "priors":
                return tarno.Decoder(phones=PHI, priors=path, nocheck=True).decode(codes)
            os.replace(path, model / "decode.txt")
            return tarno.Decoder(model=model)
        return read

    return [
        ("s.wav", (d / "s.wav").read_bytes(), lambda p: tarno.read_audio(p, samFreq=0)),
        ("s.raw", (d / "s.utt").read_bytes(), lambda p: tarno.read_audio(p, header=7)),
        ("s.plp", (d / "s.plp").read_bytes(), tarno.read_plp),
        ("s.ftr", (d / "s.ftr").read_bytes(), tarno.read_features),
        ("s.lna", (d / "s.lna").read_bytes(), tarno.read_lna),
        ("s.utt", (d / "s.utt").read_bytes(), tarno.read_samples),
        ("p.phi", (model / "phones.phi").read_bytes(), tarno.read_phones),
        ("d.phi", (model / "phones.phi").read_bytes(), decoder_with("phones")),
        ("d.priors", (model / "priors.txt").read_bytes(), decoder_with("priors")),
        ("d.arpa", arpa, decoder_with("lm")),
        ("d.txt", (model / "decode.txt").read_bytes(), decoder_with("decode")),
        ("n.wts", weights, lambda p: tarno.Network(p).posteriors(
            np.full((6, 13), 128, np.uint8))),
    ]


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.choice((1, 1, 2, 4, 16))):
        # Most changes near the start, where the headers are.
        at = min(int(rng.expovariate(1 / 64)), len(data)) if rng.random() < 0.7 \
            else rng.randrange(len(data) + 1)
        kind = rng.randrange(6)
        if kind == 0 and at < len(data):
            data[at] ^= 1 << rng.randrange(8)
        elif kind == 1 and at < len(data):
            data[at] = rng.choice((0, 0x80, 0xFF, 0x7F, ord("-"), ord("9"), ord("\n"), ord(" ")))
        elif kind == 2:
            data[at:at] = rng.choice((b"\0", b"\xff\xff\xff\x7f", b"nan", b"-1", b"1e39",
                                      b"99999999999", b"\n", b" "))
        elif kind == 3:
            del data[at:at + rng.randrange(1, 9)]
        elif kind == 4:
            del data[at:]
        else:
            data[at:at] = data[max(0, at - 16):at]
    return bytes(data)


def children_left():
    try:
        os.waitpid(-1, os.WNOHANG)
    except ChildProcessError:
        return False
    return True


def test_mutated_files_fail_cleanly_and_leave_the_module_as_it_was(tmp_path):
    rng = random.Random(20261215)
    table = seeds(tmp_path)
    work = tmp_path / "work"
    work.mkdir()
    fds = sorted(os.listdir("/proc/self/fd"))
    codes = np.arange(3 * 40, dtype=np.uint8).reshape(3, 40)
    failed = passed = 0
    for n in range(COUNT):
        name, data, read = table[n % len(table)]
        data = mutate(rng, data)
        path = work / name
        how = rng.randrange(4)
        if how == 0:
            path = work / (name + ".gz")
            path.write_bytes(gzip.compress(data))
        elif how == 1:
            # A compressed stream cut short: gzip fails under the reader.
            path = work / (name + ".gz")
            packed = gzip.compress(data)
            path.write_bytes(packed[:rng.randrange(len(packed))])
        else:
            path.write_bytes(data)
        try:
            read(path)
            passed += 1
        except (ValueError, OSError):
            failed += 1
        if n % 25 == 24 or n == COUNT - 1:
            context = f"after mutation {n} ({name})"
            assert not children_left(), f"a child process is left {context}"
            assert sorted(os.listdir("/proc/self/fd")) == fds, f"descriptors left {context}"
            hidden = [f for f in os.listdir(work) if f.startswith(".")]
            assert not hidden, f"temporaries left {context}: {hidden}"
            for out in ("check.lna", "check.lna.gz"):
                tarno.write_lna(work / out, codes)
                assert np.array_equal(tarno.read_lna(work / out)[0], codes), context
                os.unlink(work / out)
    # Both outcomes occur: the mutations reach past the first check.
    assert failed > COUNT // 10 and passed > COUNT // 20, (failed, passed)
