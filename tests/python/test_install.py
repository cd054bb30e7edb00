"""cmake --install puts the module where Debian's python3 looks under the
prefix, and the installed module finds the model in the prefix's share/."""
import os
import shutil
import subprocess
import sys

import tarno


def test_installed_module_finds_the_model_under_its_prefix(tmp_path):
    build = os.path.dirname(os.path.dirname(tarno.__file__))
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", f"-DCMAKE_INSTALL_PREFIX={prefix}", "-P",
                    os.path.join(build, "python", "cmake_install.cmake")],
                   check=True, stdout=subprocess.DEVNULL)
    shutil.copytree(os.path.join(build, "share", "tarno", "en40"),
                    prefix / "share" / "tarno" / "en40")
    site = prefix / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / \
        "dist-packages"
    env = dict(os.environ, PYTHONPATH=str(site))
    done = subprocess.run([sys.executable, "-c",
                           "import tarno; print(tarno.__file__); print(tarno.model_dir()); "
                           "print(tarno.Network().outputs)"],
                          env=env, cwd=tmp_path, stdout=subprocess.PIPE, check=True)
    module, model, outputs = done.stdout.decode().split("\n")[:3]
    assert module.startswith(str(site)) and model == str(prefix / "share" / "tarno" / "en40")
    assert outputs == "40"
