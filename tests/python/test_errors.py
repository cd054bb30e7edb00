"""Bad input raises ValueError or OSError with the programs' message and
leaves the interpreter, the module and its descriptors as they were."""
import os
import subprocess
import wave

import numpy as np
import pytest
import tarno

from conftest import BIN, MODEL

WEIGHTS = os.path.join(MODEL, "net.wts")
PHI = os.path.join(MODEL, "phones.phi")
PRIORS = os.path.join(MODEL, "priors.txt")


def wave_file(path, channels=1, rate=16000, width=2):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(b"\0" * (width * channels * 100))
    return path


@pytest.fixture
def bad(tmp_path):
    """Files that the readers refuse."""
    (tmp_path / "short.wts").write_bytes(open(WEIGHTS, "rb").read()[:1000])
    (tmp_path / "cut.lna").write_bytes(bytes(41 * 2 + 7))
    (tmp_path / "cut.ftr").write_bytes(bytes(16 * 3 + 5))
    (tmp_path / "odd.utt").write_bytes(b"\0\1\2")
    (tmp_path / "cut.plp").write_bytes(bytes(56 + 14))
    (tmp_path / "bad.phi").write_text("not a phone set\n")
    (tmp_path / "bad.priors").write_text("aa 0.5\n")
    wave_file(tmp_path / "stereo.wav", channels=2)
    wave_file(tmp_path / "cd.wav", rate=44100)
    return tmp_path


samples = np.zeros(4000, np.int16)
codes = np.full((10, 13), 128, np.uint8)

CASES = [
    # (call, exception, message)
    (lambda d: tarno.read_audio(d / "missing.wav"), FileNotFoundError, "missing.wav"),
    (lambda d: tarno.read_audio(d / "stereo.wav"), ValueError,
     "WAVE file of 2 channels, 16-bit PCM at 16000 Hz; 16-bit PCM mono at 16000 Hz is needed"),
    (lambda d: tarno.read_audio(d / "cd.wav"), ValueError, "sox -R"),
    (lambda d: tarno.read_audio(d, samFreq=16000), IsADirectoryError, "Is a directory"),
    (lambda d: tarno.plp(samples, window=300), ValueError,
     "window length must be a power of two: 300"),
    (lambda d: tarno.plp(samples, frame=3), ValueError, "frame length must be even: 3"),
    (lambda d: tarno.plp(samples, maxFreq=9000), ValueError,
     "maximum frequency (9000.0) > half sample frequency (8000.0)"),
    (lambda d: tarno.plp(samples, nplp=0), ValueError,
     "number of PLP coefficients must be at least 1: 0"),
    (lambda d: tarno.plp(samples.astype(np.float32)), TypeError, "int16"),
    (lambda d: tarno.normalise(np.zeros(5, np.float32)), ValueError, "shape"),
    (lambda d: tarno.normalise(np.zeros((5, 13), np.float32), decay=2), ValueError,
     "-decay must be between 0 and 1: 2"),
    (lambda d: tarno.normalise(np.zeros((5, 13), np.float32), decay=float("nan")), ValueError,
     "-decay must be between 0 and 1: nan"),
    (lambda d: tarno.Network(d / "short.wts"), ValueError, "short.wts"),
    (lambda d: tarno.Network().posteriors(codes[:, :12]), ValueError, "frames x 13"),
    (lambda d: tarno.Network().posteriors(codes.astype(np.int32)), TypeError, "uint8"),
    (lambda d: tarno.Network().posteriors(codes, delay=-1), ValueError,
     "-delay must be between 0 and 10000: -1"),
    (lambda d: tarno.Decoder(mindur=0), ValueError, "-mindur 0: expected 1 to 100"),
    (lambda d: tarno.Decoder(phones=PHI, priors=d / "bad.priors"), ValueError, "bad.priors"),
    (lambda d: tarno.Decoder(phones=d / "bad.phi", priors=PRIORS), ValueError, "No magic number"),
    (lambda d: tarno.Decoder().decode(np.zeros((5, 40), np.uint8)), ValueError,
     "its probabilities sum to"),
    (lambda d: tarno.read_lna(d / "cut.lna"), ValueError, "ends inside a frame"),
    (lambda d: tarno.read_features(d / "cut.ftr"), ValueError, "ends inside a frame"),
    (lambda d: tarno.read_samples(d / "odd.utt"), ValueError, "ends inside a sample"),
    (lambda d: tarno.read_plp(d / "cut.plp"), ValueError, "cut.plp"),
    (lambda d: tarno.write_phones(d / "p.phi", ["two words"]), ValueError, "without blanks"),
    (lambda d: tarno.write_lna(d / "no" / "such" / "dir.lna", [codes]), FileNotFoundError,
     "dir.lna"),
    (lambda d: tarno.write_lna("/dev/full", [codes]), OSError, "No space left on device"),
]


@pytest.mark.parametrize("call,error,message", CASES)
def test_bad_input_raises_with_the_message(bad, call, error, message):
    with pytest.raises(error) as raised:
        call(bad)
    assert message in str(raised.value)


def program_message(*args):
    done = subprocess.run([os.path.join(BIN, args[0]), *map(str, args[1:])],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert done.returncode != 0
    return done.stderr.decode().strip().split(": ", 1)[1]


def test_messages_are_the_programs(bad):
    """The text after the program's name, as the program prints it."""
    with pytest.raises(ValueError) as raised:
        tarno.plp(samples, window=300)
    assert str(raised.value) == program_message("featplp", "-window", 300, os.devnull, "-")
    with pytest.raises(ValueError) as raised:
        tarno.Network(bad / "short.wts")
    assert str(raised.value) == program_message("netrun", bad / "short.wts", os.devnull, "-")
    with pytest.raises(ValueError) as raised:
        tarno.read_audio(bad / "stereo.wav")
    assert str(raised.value) == program_message("featplp", bad / "stereo.wav", "-")


def test_failures_leave_no_descriptors_open_and_the_module_working(bad, speech):
    fds = len(os.listdir("/proc/self/fd"))
    for _ in range(200):
        with pytest.raises(ValueError):
            tarno.Network(bad / "short.wts")
        with pytest.raises(ValueError):
            tarno.Decoder(phones=bad / "bad.phi", priors=PRIORS)
        with pytest.raises(ValueError):
            tarno.read_lna(bad / "cut.lna")
    assert len(os.listdir("/proc/self/fd")) == fds
    samples, _ = tarno.read_audio(speech[0])
    _, lna = tarno.Network().posteriors(tarno.normalise(tarno.plp(samples))[0])
    assert len(tarno.Decoder().decode(lna)) > 3
