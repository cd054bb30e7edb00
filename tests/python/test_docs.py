"""The examples of docs/python.md and of the README run as written."""
import os
import re
import subprocess
import sys
import wave

import numpy as np
import tarno

from conftest import DATA, SOURCE


def speech_wav(folder):
    """'she sells sea shells by the sea shore' as speech.wav."""
    samples = np.fromfile(os.path.join(DATA, "ref", "speech2.raw"), dtype=">i2")
    with wave.open(os.path.join(folder, "speech.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(samples.astype("<i2").tobytes())


def expected_phones(folder):
    samples, _ = tarno.read_audio(os.path.join(folder, "speech.wav"))
    _, lna = tarno.Network().posteriors(tarno.normalise(tarno.plp(samples))[0])
    return " ".join(s[0] for s in tarno.Decoder().decode(lna))


def module_env():
    env = dict(os.environ, MPLBACKEND="Agg")
    env["PYTHONPATH"] = os.path.dirname(tarno.__file__)
    return env


def test_the_guide_example(tmp_path):
    page = open(os.path.join(SOURCE, "docs", "python.md")).read()
    example = re.search(r"## Worked example.*?```python\n(.*?)```", page, re.S).group(1)
    speech_wav(tmp_path)
    (tmp_path / "example.py").write_text(example)
    done = subprocess.run([sys.executable, "example.py"], cwd=tmp_path, env=module_env(),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    assert done.returncode == 0, done.stderr.decode()
    assert done.stdout.decode().strip() == expected_phones(tmp_path)
    assert (tmp_path / "posteriorgram.png").read_bytes()[:4] == b"\x89PNG"
    assert tarno.read_lna(tmp_path / "speech.lna")[0].shape[1] == 40


def test_the_readme_example(tmp_path):
    readme = open(os.path.join(SOURCE, "README.md")).read()
    section = readme.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    command = "\n".join(line[4:] for line in re.search(r"\n((?:    .*\n)+)", section)
                        .group(1).splitlines())
    assert "PYTHONPATH=build/python" in command
    speech_wav(tmp_path)
    # The build folder of this module, under the name the README uses.
    os.symlink(os.path.dirname(os.path.dirname(tarno.__file__)), tmp_path / "build")
    done = subprocess.run(["bash", "-c", command], cwd=tmp_path, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False)
    assert done.returncode == 0, done.stderr.decode()
    phones = done.stdout.decode().strip()
    assert phones == expected_phones(tmp_path) and len(phones.split()) > 10
