"""Bad input raises ValueError or OSError with the programs' message and
leaves the interpreter, the module and its descriptors as they were."""
import errno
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
    # A WAVE file of a compression that nothing decodes; a FLAC file cut
    # short inside its header blocks.
    (tmp_path / "odd.wav").write_bytes(
        b"RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x34\x12\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0"
        b"data\x04\0\0\0abcd")
    (tmp_path / "cut.flac").write_bytes(b"fLaC\0\0\0\x22" + bytes(20))
    return tmp_path


samples = np.zeros(4000, np.int16)
codes = np.full((10, 13), 128, np.uint8)

CASES = [
    # (call, exception, message)
    (lambda d: tarno.read_audio(d / "missing.wav"), FileNotFoundError, "missing.wav"),
    (lambda d: tarno.read_audio(d / "odd.wav"), ValueError,
     "WAVE file of 1 channel, compressed data (format 0x1234) at 16000 Hz; 16-bit PCM mono at "
     "16000 Hz is needed: sox -R"),
    (lambda d: tarno.read_audio(d / "cut.flac"), ValueError,
     "FLAC audio that cannot be decoded here"),
    (lambda d: tarno.read_audio(d / "short.wts", samFreq=0), ValueError,
     "headerless samples carry no rate"),
    (lambda d: tarno.plp((samples, 22050), samFreq=16000), ValueError,
     "the samples are at 22050 Hz but samFreq=16000 was given"),
    (lambda d: tarno.plp((samples, 16000, 1)), TypeError, "(samples, rate) pair"),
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
    (lambda d: tarno.read_lna(d / "cut.lna"), ValueError,
     "cut.lna: input ends inside frame 2 (7 of 41 bytes"),
    (lambda d: tarno.read_features(d / "cut.ftr"), ValueError,
     "cut.ftr ends inside frame 4: 5 of the frame's 16 bytes"),
    (lambda d: tarno.read_samples(d / "odd.utt"), ValueError, "ends inside a sample"),
    (lambda d: tarno.read_plp(d / "cut.plp"), ValueError, "cut.plp"),
    (lambda d: tarno.write_phones(d / "p.phi", ["two words"]), ValueError, "without blanks"),
    (lambda d: tarno.write_lna(d / "no" / "such" / "dir.lna", [codes]), FileNotFoundError,
     "dir.lna"),
    (lambda d: tarno.write_lna("/dev/full", [codes]), OSError, "No space left on device"),
    # Counts bounded as the programs' options are, before any arithmetic.
    (lambda d: tarno.read_lna(d / "cut.lna", nphones=2**31 - 1), ValueError,
     "nphones must be between 1 and 16777216: 2147483647"),
    (lambda d: tarno.read_lna(d / "cut.lna", nphones=0), ValueError,
     "nphones must be between 1 and 16777216: 0"),
    (lambda d: tarno.read_features(d / "cut.ftr", ninp=2**31 - 1), ValueError,
     "ninp must be between 1 and 65536: 2147483647"),
    (lambda d: tarno.read_plp(d / "cut.plp", nplp=2**31 - 1), ValueError,
     "nplp must be between 1 and 65536: 2147483647"),
    (lambda d: tarno.write_plp(d / "w.plp", np.zeros((3, 0), np.float32)), ValueError,
     "number of channels must be between 1 and 65536: 0"),
    (lambda d: tarno.write_features(d / "w.ftr", np.zeros((3, 0), np.uint8)), ValueError,
     "number of channels must be between 1 and 65536: 0"),
    (lambda d: tarno.write_lna(d / "w.lna", np.zeros((3, 0), np.uint8)), ValueError,
     "number of phones must be between 1 and 16777216: 0"),
]


@pytest.mark.parametrize("call,error,message", CASES)
def test_bad_input_raises_with_the_message(bad, call, error, message):
    with pytest.raises(error) as raised:
        call(bad)
    assert message in str(raised.value)


@pytest.mark.parametrize("name", ["a\0b", "a b", "a\nb", "a\tb", "", "#a", "sixteen_letters_"])
def test_phone_names_the_readers_cannot_take_back_are_refused(tmp_path, name):
    with pytest.raises(ValueError, match="without blanks or control characters"):
        tarno.write_phones(tmp_path / "p.phi", ["aa", name])
    assert not (tmp_path / "p.phi").exists()


def test_priors_with_trailing_text_are_refused(tmp_path):
    (tmp_path / "p.phi").write_text("PHI\n2\naa 0 0 0 0\nsil 0 0 0 0\n")
    (tmp_path / "priors").write_text("aa 0.02 junk\nsil 0.98\n")
    with pytest.raises(ValueError, match=r"priors:1: expected \"phone prior\""):
        tarno.Decoder(phones=tmp_path / "p.phi", priors=tmp_path / "priors")


def test_a_full_disk_is_an_os_error_whatever_the_size():
    for frames in (10, 200000):
        with pytest.raises(OSError) as raised:
            tarno.write_lna("/dev/full", np.zeros((frames, 40), np.uint8))
        assert raised.value.errno == errno.ENOSPC and "/dev/full" in str(raised.value)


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
        tarno.read_audio(bad / "odd.wav")
    assert str(raised.value) == program_message("featplp", bad / "odd.wav", "-")
    with pytest.raises(ValueError) as raised:
        tarno.read_audio(bad / "cut.flac")
    assert str(raised.value) == program_message("featplp", bad / "cut.flac", "-")


def test_failures_leave_no_descriptors_open_and_the_module_working(bad, speech):
    fds = len(os.listdir("/proc/self/fd"))
    for _ in range(200):
        with pytest.raises(ValueError):
            tarno.Network(bad / "short.wts")
        with pytest.raises(ValueError):
            tarno.Decoder(phones=bad / "bad.phi", priors=PRIORS)
        with pytest.raises(ValueError):
            tarno.read_lna(bad / "cut.lna")
        with pytest.raises(ValueError):
            tarno.read_audio(bad / "odd.wav")
        with pytest.raises(ValueError):
            tarno.read_audio(bad / "cut.flac")
    assert len(os.listdir("/proc/self/fd")) == fds
    samples, _ = tarno.read_audio(speech[0])
    _, lna = tarno.Network().posteriors(tarno.normalise(tarno.plp(samples))[0])
    assert len(tarno.Decoder().decode(lna)) > 3


@pytest.mark.parametrize("name", ["decode.txt", "phones.arpa"])
@pytest.mark.parametrize("make,message", [
    (lambda p: os.symlink("nowhere", p), "a symbolic link to nothing"),
    (os.mkdir, "a folder, not a file"),
    (os.mkfifo, "not a regular file"),
])
def test_model_file_that_cannot_be_read_is_named(tmp_path, name, make, message):
    """Only a missing name means the folder has no such file, as in lnadecode."""
    model = tmp_path / "model"
    model.mkdir()
    for f in ("phones.phi", "priors.txt"):
        (model / f).write_bytes(open(os.path.join(MODEL, f), "rb").read())
    assert tarno.Decoder(model=model).lm == ""
    make(model / name)
    with pytest.raises(ValueError) as raised:
        tarno.Decoder(model=model)
    assert f"cannot read {model / name}: {message}" in str(raised.value)
    assert str(raised.value) == program_message("lnadecode", "-model", model, os.devnull)


@pytest.mark.parametrize("settings,error,message", [
    ({"beam": 3}, TypeError, "unexpected keyword argument 'beam'"),
    ({"mindur": 2.5}, TypeError, "mindur must be an integer"),
    ({"penalty": "-3"}, TypeError, "penalty must be a number"),
    ({"mindur": True}, TypeError, "mindur must be an integer"),
    ({"frameshift": 0}, ValueError, "-frameshift 0: expected more than 0"),
    ({"mindur": 10**30}, ValueError, "-mindur 1e+30: expected 1 to 100"),
])
def test_decoder_settings_go_through_the_table(settings, error, message):
    with pytest.raises(error) as raised:
        tarno.Decoder(**settings)
    assert message in str(raised.value)
