"""The batch combination in the module: Network(combine=[...]) gives the
LNA bytes of the shell form (featnorm | netrun FWD; featnorm | lnareverse |
netrun BACK | lnareverse; lnamerge) over a stream of two utterances."""
import os
import shutil

import numpy as np
import pytest
import tarno
from conftest import MODEL, run


def folder(path, reverse):
    """A copy of the shipped network, marked as trained backwards or not."""
    path.mkdir()
    shutil.copy(os.path.join(MODEL, "net.wts"), path)
    text = open(os.path.join(MODEL, "network.txt")).read()
    (path / "network.txt").write_text(text + ("reverse 1\n" if reverse else ""))
    return path


def test_combined_networks_give_the_shell_forms_bytes(tmp_path, speech):
    back, fwd2 = folder(tmp_path / "back", True), folder(tmp_path / "fwd2", False)
    utt = run("wavstream", *speech)
    norm = run("featnorm", stdin=run("featplp", "-online", stdin=utt))
    (tmp_path / "two.ftr").write_bytes(norm)
    fwd = run("netrun", MODEL, "-", "-", stdin=norm)
    backward = run("lnareverse", stdin=run("netrun", back, "-", "-",
                                           stdin=run("lnareverse", "-ninp", 13, stdin=norm)))
    (tmp_path / "fwd.lna").write_bytes(fwd)
    (tmp_path / "back.lna").write_bytes(backward)
    (tmp_path / "fwd2.lna").write_bytes(run("netrun", fwd2, "-", "-", stdin=norm))
    codes = tarno.read_features(tmp_path / "two.ftr")
    assert len(codes) == 2
    for combine, streams in [([back], ["fwd", "back"]), ([back, fwd2], ["fwd", "back", "fwd2"])]:
        want = run("lnamerge", *[tmp_path / f"{s}.lna" for s in streams])
        network = tarno.Network(MODEL, combine=combine)
        assert network.combined == [str(d / "net.wts") for d in combine]
        got = network.posteriors(codes)
        tarno.write_lna(tmp_path / "py.lna", [lna for _, lna in got])
        assert (tmp_path / "py.lna").read_bytes() == want, combine
        for prob, _ in got:
            assert np.allclose(prob.sum(axis=1), 1.0, atol=1e-5)
    assert want != fwd and backward != fwd
    assert tarno.Network(back).reverse and not tarno.Network(fwd2).reverse
    with pytest.raises(Exception, match="nowhere"):
        tarno.Network(MODEL, combine=[tmp_path / "nowhere"])
