"""Runs the tarno module's tests with pytest (ctest's python_module).

Status 77 (skipped) when the module was not built or pytest is missing; when
the build made the module (TARNO_PYTHON_MODULE=built), a module that does not
import is a failure.
"""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
try:
    import pytest
except ImportError:
    print("python_module: pytest is not installed (python3-pytest): skipped")
    sys.exit(77)
try:
    import tarno  # noqa: F401
except ImportError as e:
    if os.environ.get("TARNO_PYTHON_MODULE") == "built":
        print(f"python_module: the built module does not import: {e}")
        sys.exit(1)
    print(f"python_module: the tarno module was not built ({e}): skipped")
    sys.exit(77)
sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", "--rootdir", here, here]))
