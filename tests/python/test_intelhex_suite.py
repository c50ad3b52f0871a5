"""intelhex's own unit tests (intelhex/test.py of the installed package) run
against varqo.intelhex with only their import changed: every test that
passes with intelhex itself on this machine passes with the facade, but for
those listed in EXPECTED_TO_DIFFER (the README says why for each).

    PYTHONPATH=build/python /usr/bin/python3 tests/python/test_intelhex_suite.py

prints each outcome that differs and the counts."""

import os
import sys
import types
import unittest

import pytest

# Tests of intelhex's own representation, which the facade does not share.
EXPECTED_TO_DIFFER = {}

# The imports of the module under test; the tests' helpers (intelhex.compat,
# Python 2 and 3 shims, and intelhex.__version__) stay the package's.
SWAPS = [
    ("\nimport intelhex\n", "\nimport varqo.intelhex as intelhex\n"),
    ("\nfrom intelhex import (\n", "\nfrom varqo.intelhex import (\n"),
]


def suite_path():
    intelhex = pytest.importorskip("intelhex")
    path = os.path.join(os.path.dirname(intelhex.__file__), "test.py")
    if not os.path.exists(path):
        pytest.skip("intelhex's test.py is not installed")
    return path


def run(path, facade):
    """{test id: passed} of the suite, against intelhex or the facade."""
    source = open(path).read()
    if facade:
        for old, new in SWAPS:
            assert source.count(old) == 1, old
            source = source.replace(old, new)
    module = types.ModuleType("intelhex_suite_" + ("facade" if facade else "intelhex"))
    module.__file__ = path
    exec(compile(source, path, "exec"), module.__dict__)
    if facade:
        import varqo.intelhex

        assert module.IntelHex is varqo.intelhex.IntelHex and module.intelhex is varqo.intelhex
    suite = unittest.TestLoader().loadTestsFromModule(module)
    ids = []

    def walk(tests):
        for test in tests:
            if isinstance(test, unittest.TestSuite):
                walk(test)
            else:
                ids.append(test.id())

    walk(suite)
    result = unittest.TestResult()
    stdout = sys.stdout
    try:
        sys.stdout = open(os.devnull, "w")  # the deprecated-pad warnings some tests cause
        suite.run(result)
    finally:
        sys.stdout.close()
        sys.stdout = stdout
    failed = {test.id().split(".", 1)[1]: text for test, text in result.failures + result.errors}
    return {i.split(".", 1)[1]: i.split(".", 1)[1] not in failed for i in ids}, failed


def test_the_facade_passes_what_intelhex_passes():
    path = suite_path()
    theirs, _ = run(path, facade=False)
    ours, why = run(path, facade=True)
    assert set(ours) == set(theirs) and len(theirs) >= 100
    lost = sorted(t for t, passed in theirs.items() if passed and not ours[t] and t not in EXPECTED_TO_DIFFER)
    assert not lost, "\n\n".join(t + "\n" + why[t] for t in lost)
    # A listed test that passes now is listed no longer.
    assert not [t for t in EXPECTED_TO_DIFFER if ours.get(t)]


if __name__ == "__main__":
    theirs, _ = run(suite_path(), False)
    ours, why = run(suite_path(), True)
    for test in sorted(theirs):
        if theirs[test] != ours[test]:
            print(test, "intelhex:", theirs[test], "facade:", ours[test])
            print(why.get(test, ""))
    print("intelhex passes %d of %d, the facade %d" % (sum(theirs.values()), len(theirs), sum(ours.values())))
