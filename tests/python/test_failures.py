"""What a failed call leaves behind: nothing. Each case runs in its own
interpreter, which must go on as a fresh one and exit 0."""
import gzip
import os
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest
import tarno

from conftest import MODEL

WEIGHTS = os.path.join(MODEL, "net.wts")
PHI = os.path.join(MODEL, "phones.phi")
PRIORS = os.path.join(MODEL, "priors.txt")


def gz(path, data):
    with gzip.open(path, "wb") as f:
        f.write(data)
    return path


@pytest.fixture
def gzipped(tmp_path):
    """Compressed files that every reader refuses part-way through."""
    gz(tmp_path / "short.raw.gz", bytes(50))
    gz(tmp_path / "bad.phi.gz", b"not a phone set\n")
    gz(tmp_path / "bad.priors.gz", b"aa 0.5\n")
    gz(tmp_path / "bad.arpa.gz", b"\\data\\\nngram 1=nonsense\n")
    gz(tmp_path / "cut.wts.gz", open(WEIGHTS, "rb").read()[:1000])
    # A WAVE of a compression nothing here decodes (format tag 0x1234).
    fmt = struct.pack("<HHIIHH", 0x1234, 1, 16000, 32000, 2, 16)
    data = bytes(400)
    riff = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    riff += b"data" + struct.pack("<I", len(data)) + data
    gz(tmp_path / "cd.wav.gz", b"RIFF" + struct.pack("<I", len(riff)) + riff)
    return tmp_path


FAILING_GZIP_CALLS = [
    'tarno.read_audio("short.raw.gz", header=100)',
    'tarno.read_audio("cd.wav.gz")',
    f'tarno.Decoder(phones="bad.phi.gz", priors={PRIORS!r})',
    f'tarno.Decoder(phones={PHI!r}, priors="bad.priors.gz")',
    f'tarno.Decoder(phones={PHI!r}, priors={PRIORS!r}, lm="bad.arpa.gz")',
    'tarno.Network("cut.wts.gz")',
]


@pytest.mark.parametrize("call", FAILING_GZIP_CALLS)
def test_a_call_failing_on_a_gzip_stream_leaves_no_trace(gzipped, call):
    script = textwrap.dedent(f"""
        import os
        import numpy as np
        import tarno
        try:
            {call}
        except (ValueError, OSError):
            pass
        else:
            raise SystemExit("the call did not fail")
        # The gzip process is reaped: this interpreter has no child left.
        try:
            os.waitpid(-1, os.WNOHANG)
            raise SystemExit("a child process is left")
        except ChildProcessError:
            pass
        codes = np.zeros((3, 40), np.uint8)
        for round in range(3):
            tarno.write_lna("plain.lna", codes)
            assert os.path.getsize("plain.lna") == 3 * 41, "plain.lna not written"
            assert np.array_equal(tarno.read_lna("plain.lna")[0], codes)
            os.unlink("plain.lna")
        tarno.write_lna("packed.lna.gz", codes)
        assert np.array_equal(tarno.read_lna("packed.lna.gz")[0], codes)
        left = [n for n in os.listdir(".") if n.startswith(".")]
        assert not left, f"temporaries left: {{left}}"
    """)
    # The interpreter finds the module under test wherever it runs.
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(tarno.__file__)))
    done = subprocess.run([sys.executable, "-c", script], cwd=gzipped, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert done.returncode == 0, done.stderr.decode()


class Named(os.PathLike):
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("kind", [str, os.fsencode, Named, lambda p: Named(os.fsencode(p))])
def test_paths_are_taken_as_open_takes_them(tmp_path, speech, kind):
    """str, bytes and os.PathLike, each for a writer and the readers of every kind."""
    codes = np.arange(6 * 40, dtype=np.uint8).reshape(6, 40) % 200
    out = str(tmp_path / "o.lna")
    tarno.write_lna(kind(out), codes)
    assert os.listdir(tmp_path) == ["o.lna"]
    assert np.array_equal(tarno.read_lna(kind(out))[0], codes)
    samples, rate = tarno.read_audio(kind(speech[0]))
    assert rate == 16000 and len(samples) > 1000
    assert tarno.Network(kind(WEIGHTS)).file == WEIGHTS
    assert len(tarno.Decoder(phones=kind(PHI), priors=kind(PRIORS)).phones) == 40
    assert len(tarno.Decoder(model=kind(MODEL)).phones) == 40


def test_a_bytes_name_that_is_not_text_is_the_file_of_those_bytes(tmp_path):
    name = os.path.join(os.fsencode(tmp_path), b"\xff\xfe.lna")
    tarno.write_lna(name, np.zeros((2, 40), np.uint8))
    assert os.listdir(os.fsencode(tmp_path)) == [b"\xff\xfe.lna"]
    assert tarno.read_lna(name)[0].shape == (2, 40)
    with pytest.raises(ValueError, match="null byte"):
        tarno.read_lna(b"o\0.lna")
    with pytest.raises(TypeError):
        tarno.read_lna(7)
