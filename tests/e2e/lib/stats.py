"""The figures the benchmarks print: medians and 95th percentiles."""

import statistics


def p95(values):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(0.95 * (len(values) - 1))))]


def summary(values):
    """median, 95th percentile, min, max of the values."""
    values = sorted(values)
    return statistics.median(values), p95(values), values[0], values[-1]


def line(values):
    return "n=%d median=%.0f p95=%.0f min=%.0f max=%.0f" % ((len(values),) + summary(values))
