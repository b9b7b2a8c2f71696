"""What the browser suites share: a failed check, and running the tests in turn with one line each."""
import time
import traceback


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run_tests(tests, fx, only=None):
    """Runs each test (a function of the fixture) whose name contains `only`; prints PASS or FAIL with
    its time and, for a failure, why. Returns (passed, failed)."""
    passed = failed = 0
    for test in tests:
        if only and only not in test.__name__:
            continue
        started = time.monotonic()
        try:
            test(fx)
            passed += 1
            print("PASS %s (%.1f s)" % (test.__name__, time.monotonic() - started), flush=True)
        except Exception as e:  # a failure or a broken page: either way this test failed
            failed += 1
            detail = str(e) if isinstance(e, Failure) else traceback.format_exc()
            print("FAIL %s (%.1f s)\n    %s" % (test.__name__, time.monotonic() - started,
                                              detail.replace("\n", "\n    ")), flush=True)
    return passed, failed
