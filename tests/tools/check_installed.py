"""Checks that zelk runs from an installed wheel in this interpreter's environment.

Run by `make wheel-test` before the test suite, from outside the source tree:
zelk and its extension must be the ones in this environment's site-packages,
the type stubs must be installed beside the extension, and nothing that could
compile the extension may be present (so the suite cannot be running against
a build made on the spot).
"""

import importlib.util
import pathlib
import shutil
import sys
import sysconfig


def main() -> int:
    site = pathlib.Path(sysconfig.get_paths()["purelib"]).resolve()
    import zelk
    from zelk import _zelk

    problems = []
    for module in (zelk, _zelk):
        path = pathlib.Path(module.__file__).resolve()
        if site not in path.parents:
            problems.append(f"{module.__name__} comes from {path}, not from {site}")
    stub = pathlib.Path(_zelk.__file__).with_name("_zelk.pyi")
    if not stub.is_file():
        problems.append(f"the type stubs are not installed: {stub}")
    for name in ("skbuild", "scikit_build_core", "nanobind", "cmake", "ninja"):
        if importlib.util.find_spec(name) is not None:
            problems.append(f"the build tool {name} is installed in the test environment")
    for tool in ("cmake", "ninja", "c++", "g++", "clang++"):
        if shutil.which(tool) is not None:
            problems.append(f"{tool} is on the path: {shutil.which(tool)}")
    for problem in problems:
        print(problem, file=sys.stderr)
    if not problems:
        print(f"zelk installed at {pathlib.Path(zelk.__file__).parent}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
