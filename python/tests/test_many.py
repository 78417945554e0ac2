"""analyze_many: the same results as one at a time, failures where they belong, and closing
the iterator stops its threads."""
import threading

import numpy as np
import pytest

import pulsor


def by_path(results):
    return {r.path: r.to_dict() for r in results}


@pytest.mark.parametrize("jobs", [1, 3, None])
def test_many_equals_one_at_a_time(library, jobs):
    paths = [str(p) for p in library.values()] * 2
    serial = {p: pulsor.analyze(p).to_dict() for p in paths}
    results = list(pulsor.analyze_many(paths, jobs=jobs))
    assert sorted(r.path for r in results) == sorted(paths)
    assert by_path(results) == serial


def test_many_with_options_and_cache(library, tmp_path):
    paths = [str(p) for p in library.values()]
    options = {"method": "classic", "fold": True, "range": (1.0, 8.0)}
    serial = {p: pulsor.analyze(p, **options).to_dict() for p in paths}
    first = list(pulsor.analyze_many(paths, jobs=4, cache_dir=tmp_path, **options))
    second = list(pulsor.analyze_many(paths, jobs=4, cache_dir=tmp_path, **options))
    assert by_path(first) == serial == by_path(second)
    assert {r.source for r in second} == {"beat-cache"}


def test_a_bad_file_costs_only_itself_unless_asked_to_raise(library, tmp_path):
    bad = str(tmp_path / "missing.wav")
    good = [str(p) for p in library.values()]
    paths = good[:3] + [bad] + good[3:]
    results = list(pulsor.analyze_many(paths, jobs=2))  # the default yields failures in place
    errors = [r for r in results if isinstance(r, pulsor.AnalysisError)]
    assert len(results) == len(paths) and [e.path for e in errors] == [bad]
    assert errors[0].status == pulsor.Status.CANNOT_OPEN
    assert sorted(r.path for r in results if not isinstance(r, pulsor.AnalysisError)) == sorted(good)
    with pytest.raises(pulsor.AnalysisError) as caught:
        list(pulsor.analyze_many(paths, jobs=2, return_exceptions=False))
    assert caught.value.path == bad and caught.value.status == pulsor.Status.CANNOT_OPEN


@pytest.mark.parametrize("jobs", [np.int64(2), np.int32(3), np.uint8(1)], ids=["int64", "int32", "uint8"])
def test_jobs_takes_any_integer_type(library, jobs):
    paths = [str(p) for p in library.values()][:3]
    assert sorted(r.path for r in pulsor.analyze_many(paths, jobs=jobs)) == sorted(paths)


def test_closing_early_stops_the_threads(library):
    paths = [str(p) for p in library.values()] * 10
    before = threading.active_count()
    results = pulsor.analyze_many(paths, jobs=4, throttle=True)
    first = next(results)
    results.close()
    assert threading.active_count() == before
    assert first.to_dict() == pulsor.analyze(first.path, throttle=True).to_dict()


def test_empty_list_yields_nothing():
    assert list(pulsor.analyze_many([])) == []
