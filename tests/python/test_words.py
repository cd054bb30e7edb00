"""tarno.WordDecoder gives lnawords' words: the same words and times on the
same frames, with the language model and with a grammar; bad files raise."""
import os

import numpy as np
import pytest
import tarno

from conftest import MODEL, run

WEIGHTS = os.path.join(MODEL, "net.wts")
GRAMMAR = os.path.join(MODEL, "commands.gram")


@pytest.fixture(scope="module")
def lna(tmp_path_factory, speech):
    d = tmp_path_factory.mktemp("words")
    (d / "two.utt").write_bytes(run("wavstream", *speech))
    run("featplp", "-online", d / "two.utt", d / "two.plp")
    run("featnorm", d / "two.plp", d / "two.ftr")
    run("netrun", WEIGHTS, d / "two.ftr", d / "two.lna")
    return d / "two.lna"


@pytest.mark.parametrize("options", [{}, {"jsgf": GRAMMAR}, {"lm": "none", "beam": 12.0}])
def test_words_equal_lnawords(lna, options):
    args = [x for k, v in options.items() for x in (f"-{k}", v)]
    ctm = run("lnawords", "-ctm", *args, lna).decode()
    decoder = tarno.WordDecoder(**options)
    result = decoder.decode(tarno.read_lna(lna))
    assert len(result) == 2
    shift = np.float32(decoder.frameshift)
    mine = "".join("".join("%.3f %.3f %s %.3f\n" % (np.float32(start) * shift,
                                                      np.float32(end - start) * shift, word, conf)
                           for word, start, end, conf in u) + "\n" for u in result)
    assert mine == ctm
    for u in result:
        assert all(0 <= c <= 1 and s < e for _, s, e, c in u)
    assert " ".join(w for w, *_ in result[0])  # the first utterance has words


def test_bad_files_raise(tmp_path):
    (tmp_path / "bad.gram").write_text("public <s> = go\n  | zzzqx;\n")
    with pytest.raises(Exception, match="bad.gram:2: the word \"zzzqx\" is not in the dictionary"):
        tarno.WordDecoder(jsgf=tmp_path / "bad.gram")
    with pytest.raises(Exception, match="cannot read"):
        tarno.WordDecoder(dict=tmp_path / "none.dict")
