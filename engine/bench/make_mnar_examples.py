#!/usr/bin/env python3
"""Writes the data files of the missing-not-at-random examples (Ex7.*).

Both data sets come from a depression trial simulated with a fixed seed, so
running this script again gives the same files byte for byte:

    depress0  baseline depression score
    treat     1 = treated, 0 = control (half each)
    depress6  the score six months later, often missing (people drop out)

    depress6 = 20 + 0.6 (depress0 - 20) - 3 treat + e,  sd(e) = 5

Ex7.1 (selection model): a person drops out with probability
Phi(-0.5 + 0.12 (depress6 - 20) - 0.3 treat): the worse the six-month score,
the likelier it is missing, so the missing values are not missing at random.

Ex7.2 (pattern mixture): a person drops out with probability
Phi(-0.9 + 0.05 (depress0 - 20) + 0.3 treat); those who drop out would have
scored 3 points higher (worse) than completers with the same baseline and
treatment, and their treatment effect is 1.5 points smaller (a slope of
-1.5 instead of -3).

    python3 engine/bench/make_mnar_examples.py      (from the repository)
"""

import math
import os
import random

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
MISSING = -99


def normal_cdf(z):
    return 0.5 * math.erfc(-z / math.sqrt(2.0))


def write(folder, name, rows):
    path = os.path.join(EXAMPLES, folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="\n") as f:
        f.write("depress6 depress0 treat\n")
        for row in rows:
            f.write(" ".join(str(MISSING) if v is None else str(v) if isinstance(v, int) else "%.2f" % v
                             for v in row) + "\n")


def trial(rng, n, drops_out):
    rows = []
    missing = 0
    for i in range(n):
        treat = i % 2
        depress0 = 20 + 6 * rng.gauss(0, 1)
        expected = 20 + 0.6 * (depress0 - 20) - 3 * treat
        depress6, gone = drops_out(rng, depress0, treat, expected)
        missing += gone
        rows.append([None if gone else depress6, depress0, treat])
    return rows, missing


def selection(rng, depress0, treat, expected):
    depress6 = expected + 5 * rng.gauss(0, 1)
    return depress6, rng.random() < normal_cdf(-0.5 + 0.12 * (depress6 - 20) - 0.3 * treat)


def pattern(rng, depress0, treat, expected):
    gone = rng.random() < normal_cdf(-0.9 + 0.05 * (depress0 - 20) + 0.3 * treat)
    shift = 3 + 1.5 * treat if gone else 0
    return expected + shift + 5 * rng.gauss(0, 1), gone


def main():
    rows, missing = trial(random.Random(7101), 800, selection)
    write("Ex7.1 - Selection model for dropout", "trial.dat", rows)
    print("Ex7.1: %d of %d missing" % (missing, len(rows)))
    rows, missing = trial(random.Random(7201), 800, pattern)
    write("Ex7.2 - Pattern-mixture model for dropout", "trial.dat", rows)
    print("Ex7.2: %d of %d missing" % (missing, len(rows)))


if __name__ == "__main__":
    main()
