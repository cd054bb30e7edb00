"""Heavy calls let other Python threads run."""
import threading
import time

import numpy as np
import tarno


def test_posteriors_release_the_interpreter():
    codes = np.random.default_rng(1).integers(0, 256, (12000, 13), dtype=np.uint8)
    network = tarno.Network()
    span = {}

    def work():
        span["start"] = time.perf_counter()
        network.posteriors(codes)
        span["end"] = time.perf_counter()

    ticks = []
    worker = threading.Thread(target=work)
    worker.start()
    while worker.is_alive():
        ticks.append(time.perf_counter())
        time.sleep(0.001)
    worker.join()
    during = [t for t in ticks if span["start"] < t < span["end"]]
    # Held through the call, the interpreter would run no tick inside it.
    assert span["end"] - span["start"] > 0.02 and len(during) >= 3
