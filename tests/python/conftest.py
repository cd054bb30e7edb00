"""Shared fixtures: where the programs, the model and the test speech are,
and a runner of the programs."""
import os
import subprocess
import wave

import numpy as np
import pytest

SOURCE = os.environ.get("TARNO_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BIN = os.environ.get("TARNO_BIN_DIR", os.path.join(SOURCE, os.environ.get("BUILD", "build"), "bin"))
DATA = os.path.join(SOURCE, "tests", "data")
MODEL = os.path.join(SOURCE, "models", "en40")


def run(program, *args, stdin=None):
    """Runs a program of the build; its standard output (bytes)."""
    done = subprocess.run([os.path.join(BIN, program), *map(str, args)], input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert done.returncode == 0, f"{program} {args}: {done.stderr.decode()}"
    return done.stdout


@pytest.fixture(scope="session")
def speech():
    """Two utterances of synthetic speech: headerless 16-bit samples, high byte first."""
    return [os.path.join(DATA, "chain_seven.raw"), os.path.join(DATA, "chain_hello.raw")]


@pytest.fixture(scope="session")
def speech_wav(tmp_path_factory, speech):
    """The first utterance as a 16 kHz WAVE file."""
    samples = np.fromfile(speech[0], dtype=">i2")
    path = tmp_path_factory.mktemp("wav") / "seven.wav"
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(samples.astype("<i2").tobytes())
    return path
