"""The module and the programs on the same speech give the same bytes."""
import os
import subprocess

import numpy as np
import pytest
import tarno

from conftest import BIN, DATA, MODEL, run

PHI = os.path.join(MODEL, "phones.phi")
PRIORS = os.path.join(MODEL, "priors.txt")
WEIGHTS = os.path.join(MODEL, "net.wts")


def same_floats(a, b):
    """Equal bit for bit (NaNs included), shape and all."""
    a, b = np.asarray(a, np.float32), np.asarray(b, np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


@pytest.fixture(scope="module")
def chain(tmp_path_factory, speech):
    """The programs' files for a stream of the two utterances."""
    d = tmp_path_factory.mktemp("chain")
    (d / "two.utt").write_bytes(run("wavstream", *speech))
    run("featplp", "-online", d / "two.utt", d / "two.plp")
    run("featnorm", d / "two.plp", d / "two.ftr")
    run("netrun", WEIGHTS, d / "two.ftr", d / "two.lna")
    return d


def test_read_audio_takes_wave_and_headerless_files(speech, speech_wav, tmp_path):
    expected = np.fromfile(speech[0], dtype=">i2").astype(np.int16)
    for path, options in [(speech_wav, {}), (speech[0], {}), (speech_wav, {"samFreq": 0})]:
        samples, rate = tarno.read_audio(path, **options)
        assert samples.dtype == np.int16 and rate == 16000
        assert np.array_equal(samples, expected), path
    low_first = tmp_path / "lh.raw"
    expected.astype("<i2").tofile(low_first)
    samples, _ = tarno.read_audio(low_first, swapBytes=True)
    assert np.array_equal(samples, expected)
    # -header skips bytes, here the first sample.
    samples, _ = tarno.read_audio(speech[0], header=2)
    assert np.array_equal(samples, expected[1:])


def test_wave_files_give_their_data_chunk_as_featplp_takes_it(speech_wav, tmp_path):
    """A chunk after the samples (metadata) is no speech, for either."""
    data = speech_wav.read_bytes()
    tagged = tmp_path / "tagged.wav"
    extra = b"LIST" + (10).to_bytes(4, "little") + b"INFOxxxxxx"
    tagged.write_bytes(data[:4] + (len(data) - 8 + len(extra)).to_bytes(4, "little") +
                       data[8:] + extra)
    samples, _ = tarno.read_audio(tagged)
    assert np.array_equal(samples, tarno.read_audio(speech_wav)[0])
    run("featplp", tagged, tmp_path / "t.plp")
    assert same_floats(tarno.plp(samples), tarno.read_plp(tmp_path / "t.plp")[0])


def sox(*args):
    subprocess.run(["sox", "-R", "-D", *map(str, args)], check=True)


def test_read_audio_decodes_and_converts_other_audio(speech, tmp_path, capfd):
    """FLAC and equal channels exactly, other rates resampled (with a note),
    or kept at the file's own rate with samFreq=0."""
    expected = np.fromfile(speech[0], dtype=">i2").astype(np.int16)
    raw = ["-t", "raw", "-r", 16000, "-e", "signed-integer", "-b", 16, "-B", "-c", 1, speech[0]]
    sox(*raw, tmp_path / "s.flac")
    sox(*raw, "-c", 2, tmp_path / "stereo.wav")
    sox(*raw, "-r", 22050, tmp_path / "s22.wav")
    capfd.readouterr()
    for name in ["s.flac", "stereo.wav"]:
        samples, rate = tarno.read_audio(tmp_path / name)
        assert rate == 16000 and np.array_equal(samples, expected), name
    samples, rate = tarno.read_audio(tmp_path / "s22.wav")
    assert rate == 16000 and abs(len(samples) - len(expected)) <= 1
    notes = capfd.readouterr().err
    assert notes.count("\n") == 2
    assert "s22.wav: WAVE of 1 channel, 16-bit PCM at 22050 Hz: read as 16-bit mono at 16000 Hz" in notes
    samples, rate = tarno.read_audio(tmp_path / "s22.wav", samFreq=0)
    assert rate == 22050 and len(samples) == round(len(expected) * 22050 / 16000)


def test_plp_takes_the_pair_and_either_byte_order(speech, tmp_path):
    """The rate travels with the samples; big-endian int16 is no cast."""
    big = np.fromfile(speech[0], dtype=">i2")
    native = big.astype(np.int16)
    assert same_floats(tarno.plp(big), tarno.plp(native))
    assert same_floats(tarno.plp((native, 16000)), tarno.plp(native))
    assert same_floats(tarno.plp((native, 16000), samFreq=16000), tarno.plp(native))
    # At 22050 Hz the pair gives featplp -samFreq 22050 on the same samples.
    sox("-t", "raw", "-r", 16000, "-e", "signed-integer", "-b", 16, "-B", "-c", 1, speech[0],
        "-r", 22050, tmp_path / "s22.wav")
    pair = tarno.read_audio(tmp_path / "s22.wav", samFreq=0)
    pair[0].astype(">i2").tofile(tmp_path / "s22.raw")
    run("featplp", "-samFreq", 22050, tmp_path / "s22.raw", tmp_path / "s22.plp")
    [program] = tarno.read_plp(tmp_path / "s22.plp")
    assert same_floats(tarno.plp(pair), program)
    with pytest.raises(ValueError, match="at 22050 Hz but samFreq=16000"):
        tarno.plp(pair, samFreq=16000)


def test_headerless_text_warns_as_featplp_does(tmp_path, capfd):
    text = tmp_path / "notes.txt"
    text.write_text("these are not samples\n" * 100)
    samples, _ = tarno.read_audio(text)
    assert len(samples) == 1100
    warning = capfd.readouterr().err
    program = subprocess.run([os.path.join(BIN, "featplp"), text, os.devnull],
                             stderr=subprocess.PIPE).stderr.decode()
    assert "looks like text" in warning and program == "featplp: " + warning


@pytest.mark.parametrize("options", [
    {},
    {"nplp": 9, "window": 256, "frame": 128},
    {"freqWarp": 0.8, "hiPassFreq": 0.0, "maxFreq": 6000.0},
    {"samFreq": 8000.0, "maxFreq": 4000.0},
])
def test_plp_equals_featplp(options, speech_wav, tmp_path):
    args = [x for k, v in options.items() for x in (f"-{k}", v)]
    out = tmp_path / "f.plp"
    samples, _ = tarno.read_audio(speech_wav)
    # Headerless samples serve every -samFreq (a WAVE file must be at it).
    raw = tmp_path / "s.raw"
    samples.astype(">i2").tofile(raw)
    run("featplp", *args, raw, out)
    frames = tarno.plp(samples, **options)
    [program] = tarno.read_plp(out, nplp=options.get("nplp", 13))
    assert frames.dtype == np.float32 and frames.shape[1] == options.get("nplp", 13)
    assert same_floats(frames, program)
    # Written back, the frames are featplp's file byte for byte.
    tarno.write_plp(tmp_path / "py.plp", frames)
    assert (tmp_path / "py.plp").read_bytes() == out.read_bytes()


def test_plp_of_a_wave_file_equals_featplp_on_it(speech_wav, tmp_path):
    run("featplp", speech_wav, tmp_path / "w.plp")
    samples, _ = tarno.read_audio(speech_wav)
    assert same_floats(tarno.plp(samples), tarno.read_plp(tmp_path / "w.plp")[0])


@pytest.mark.parametrize("args", [[], ["-nobuffer"], ["-nobuffer", "-decay", "0.01"]])
def test_normalise_equals_featnorm(args, chain, tmp_path):
    utterances = tarno.read_plp(chain / "two.plp")
    assert len(utterances) == 2
    run("featnorm", *args, chain / "two.plp", tmp_path / "b.ftr")
    run("featnorm", *args, "-fpout", chain / "two.plp", tmp_path / "f.ftr")
    options = {"nobuffer": "-nobuffer" in args}
    if "-decay" in args:
        options["decay"] = float(args[-1])
    result = tarno.normalise(utterances, **options)
    codes = [c for c, _ in result]
    values = np.concatenate([v for _, v in result])
    tarno.write_features(tmp_path / "py.ftr", codes)
    assert (tmp_path / "py.ftr").read_bytes() == (tmp_path / "b.ftr").read_bytes()
    # -fpout: a 32-bit flag word and the floats, host order.
    fp = np.fromfile(tmp_path / "f.ftr", dtype=np.float32).reshape(-1, 14)[:, 1:]
    assert same_floats(values, fp)
    # One utterance alone is normalised by itself.
    first_codes, first_values = tarno.normalise(utterances[0], **options)
    assert np.array_equal(first_codes, codes[0])


@pytest.mark.parametrize("delay", [4, 0, 7])
def test_posteriors_equal_netrun(delay, chain, tmp_path):
    codes = tarno.read_features(chain / "two.ftr")
    run("netrun", "-delay", delay, WEIGHTS, chain / "two.ftr", tmp_path / "n.lna")
    run("netrun", "-delay", delay, "-fpOut", WEIGHTS, chain / "two.ftr", tmp_path / "n.fp")
    network = tarno.Network()
    for _ in range(2):  # a second run starts afresh, as a second netrun does
        result = network.posteriors(codes, delay=delay)
        tarno.write_lna(tmp_path / "py.lna", [lna for _, lna in result])
        assert (tmp_path / "py.lna").read_bytes() == (tmp_path / "n.lna").read_bytes()
        fp = np.frombuffer((tmp_path / "n.fp").read_bytes(), dtype=np.uint8).reshape(-1, 161)
        program = fp[:, 1:].copy().view(np.float32)
        assert same_floats(np.concatenate([p for p, _ in result]), program)


@pytest.mark.parametrize("files,settings", [
    # The shipped model folder: its tuned settings and phone bigram.
    ({}, {}),
    ({}, {"mindur": 5, "penalty": -1.0, "priorscale": 1.0}),
    ({}, {"nolm": True}),
    # A phone set and priors named: lnadecode's own defaults, no bigram.
    ({"phones": PHI, "priors": PRIORS}, {}),
    ({"phones": PHI, "priors": PRIORS}, {"mindur": 5, "penalty": -1.0, "priorscale": 1.0}),
])
def test_decode_equals_lnadecode(files, settings, chain):
    args = [x for k, v in settings.items() for x in ((f"-{k}",) if v is True else (f"-{k}", v))]
    args += [files["phones"], files["priors"]] if files else []
    lines = run("lnadecode", *args, chain / "two.lna").decode().splitlines()
    ctm = run("lnadecode", "-ctm", *args, chain / "two.lna").decode()
    decoder = tarno.Decoder(**files, **settings)
    result = decoder.decode(tarno.read_lna(chain / "two.lna"))
    assert [" ".join(s[0] for s in u) for u in result] == lines
    shift = np.float32(decoder.frameshift)
    mine = "".join("".join("%.3f %.3f %s\n" % (np.float32(start) * shift,
                                                 np.float32(end - start) * shift, phone)
                           for phone, start, end, score in u) + "\n" for u in result)
    assert mine == ctm
    for u in result:  # segments follow each other from frame 0
        assert [s[1] for s in u[1:]] == [s[2] for s in u[:-1]] and u[0][1] == 0
    assert bool(decoder.lm) == (not files and "nolm" not in settings)


def test_whole_chain_from_a_wave_file(speech_wav, tmp_path):
    plp = tmp_path / "w.plp"
    run("featplp", speech_wav, plp)
    run("featnorm", plp, tmp_path / "w.ftr")
    run("netrun", WEIGHTS, tmp_path / "w.ftr", tmp_path / "w.lna")
    expected = run("lnadecode", tmp_path / "w.lna").decode().split()
    samples, _ = tarno.read_audio(speech_wav)
    codes, _ = tarno.normalise(tarno.plp(samples))
    _, lna = tarno.Network().posteriors(codes)
    assert [s[0] for s in tarno.Decoder().decode(lna)] == expected


def test_sample_streams_equal_wavstream(speech, tmp_path):
    utterances = [np.fromfile(p, dtype=">i2").astype(np.int16) for p in speech]
    tarno.write_samples(tmp_path / "py.utt", utterances)
    assert (tmp_path / "py.utt").read_bytes() == run("wavstream", *speech)
    back = tarno.read_samples(tmp_path / "py.utt")
    assert len(back) == 2 and all(np.array_equal(a, b) for a, b in zip(back, utterances))


def test_phone_sets_read_as_lnadecode_reads_them(tmp_path):
    phones = tarno.read_phones(PHI)
    assert len(phones) == 40 and phones == tarno.Decoder().phones
    tarno.write_phones(tmp_path / "p.phi", phones)
    assert tarno.read_phones(tmp_path / "p.phi") == phones
    # lnadecode takes the written set.
    lines = run("lnadecode", tmp_path / "p.phi", PRIORS, os.devnull)
    assert lines == b""


def test_settings_in_force_are_decode_txt_under_the_arguments(tmp_path):
    """Every setting of the table: decode.txt over the defaults, arguments over both."""
    model = tmp_path / "model"
    model.mkdir()
    for f in ("phones.phi", "priors.txt"):
        (model / f).write_bytes(open(os.path.join(MODEL, f), "rb").read())
    (model / "decode.txt").write_text("mindur 7\nframeshift 0.01\n")
    d = tarno.Decoder(model=model, penalty=-2, frameshift=0.02)
    assert (d.mindur, d.penalty, np.float32(d.frameshift)) == (7, -2.0, np.float32(0.02))
    assert np.float32(d.priorscale) == np.float32(tarno.Decoder(phones=PHI, priors=PRIORS).priorscale)


def test_network_from_a_model_folder_runs_with_its_delay(tmp_path, chain):
    """A model folder: its net.wts and the delay of its network.txt, as netrun runs it."""
    model = tmp_path / "model"
    model.mkdir()
    (model / "net.wts").write_bytes(open(WEIGHTS, "rb").read())
    (model / "network.txt").write_text("delay 2\n")
    network = tarno.Network(model)
    assert network.file == str(model / "net.wts") and network.delay == 2
    codes = tarno.read_features(chain / "two.ftr")
    tarno.write_lna(tmp_path / "py.lna", [lna for _, lna in network.posteriors(codes)])
    run("netrun", model, chain / "two.ftr", tmp_path / "folder.lna")
    run("netrun", "-delay", 2, WEIGHTS, chain / "two.ftr", tmp_path / "two.lna")
    run("netrun", "-delay", 4, WEIGHTS, chain / "two.ftr", tmp_path / "four.lna")
    assert (tmp_path / "py.lna").read_bytes() == (tmp_path / "two.lna").read_bytes()
    assert (tmp_path / "folder.lna").read_bytes() == (tmp_path / "two.lna").read_bytes()
    assert (tmp_path / "two.lna").read_bytes() != (tmp_path / "four.lna").read_bytes()
    assert tarno.Network().delay == 4


def test_choose_warp_undoes_a_known_scaling_as_tarnobatch_does(tmp_path):
    """Speech slowed to 0.88 (every frequency scaled by 0.88, by linear
    interpolation: no aliasing when slowing) is best heard at the grid's
    1.12, about 1/0.88 (1.08, one step off, allowed); the warp and every
    warp's score per frame are those tarnobatch -warps writes for the same
    samples; Decoder.score is the score of a list's utterances one by one,
    and a speaker's list of utterances gets one warp from their scores
    weighted by their frames."""
    x = np.fromfile(os.path.join(DATA, "ref", "speech1.raw"), dtype=">i2").astype(np.float64)
    t = np.arange(0, len(x) - 1, 0.88)
    slowed = np.round(np.interp(t, np.arange(len(x)), x)).astype(np.int16)
    warp, scores = tarno.choose_warp(slowed)
    assert warp in (1.08, 1.12) and len(scores) == 7
    assert scores[[0.88, 0.92, 0.96, 1.0, 1.04, 1.08, 1.12].index(warp)] == max(scores)
    slowed.astype(">i2").tofile(tmp_path / "slowed.raw")
    run("tarnobatch", "-m", MODEL, "-o", tmp_path / "out", "-warps", "auto", "-quiet",
        tmp_path / "slowed.raw")
    lines = (tmp_path / "out" / "slowed.warp").read_text().split("\n")
    assert float(lines[0]) == warp
    written = [float(line.split()[1]) for line in lines[1:8]]
    assert all(abs(a - b) <= 5e-5 for a, b in zip(written, scores))
    assert tarno.choose_warp(slowed, warps=[1.0, 0.5])[0] == 1.0
    lna = [tarno.Network().posteriors(tarno.normalise(tarno.plp(u))[0])[1]
           for u in (slowed, slowed[:20000])]
    decoder = tarno.Decoder()
    assert decoder.score(lna) == [decoder.score(lna[0]), decoder.score(lna[1])]
    # A speaker's utterances: one warp for both, their scores per frame
    # weighted by their frames.
    part = slowed[:20000]
    _, alone = tarno.choose_warp(part)
    warp2, both = tarno.choose_warp([slowed, part])
    n = [len(lna[0]), len(lna[1])]
    assert both == pytest.approx([(a * n[0] + b * n[1]) / sum(n) for a, b in zip(scores, alone)],
                                 rel=1e-12)
    assert warp2 in (1.08, 1.12)
