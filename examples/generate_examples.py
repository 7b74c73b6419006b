#!/usr/bin/env python3
"""Writes the data files of the user-guide examples.

Every data set is simulated from a known model with a fixed seed, so running
this script again gives the same files byte for byte. The generating values
are printed in each example's syntax file, so a reader can compare them with
the estimates.

    python3 generate_examples.py        (from this folder)
"""

import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
MISSING = -99


def write(folder, name, header, rows):
    path = os.path.join(HERE, folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="\n") as f:
        if header:
            f.write(" ".join(header) + "\n")
        for row in rows:
            f.write(" ".join(str(MISSING) if v is None else str(v) if isinstance(v, int) else "%.3f" % v
                             for v in row) + "\n")


def normal_cdf(z):
    return 0.5 * math.erfc(-z / math.sqrt(2.0))


def logistic(z):
    return 1.0 / (1.0 + math.exp(-z))


def achievement(rng, n):
    """achieve = 50 + 4 motivate + 1.5 hours - 3 anxiety + e, sd(e) = 6."""
    rows = []
    for _ in range(n):
        motivate = rng.gauss(0, 1)
        hours = 10 + 3 * rng.gauss(0, 1) + 1.2 * motivate
        anxiety = rng.gauss(0, 1) - 0.3 * motivate
        achieve = 50 + 4 * motivate + 1.5 * (hours - 10) - 3 * anxiety + rng.gauss(0, 6)
        rows.append([achieve, motivate, hours, anxiety])
    return rows


def main():
    # Ex4.1: complete data.
    rng = random.Random(4101)
    write("Ex4.1 - Linear regression", "achievement.dat",
          ["achieve", "motivate", "hours", "anxiety"], achievement(rng, 400))

    # Ex4.2: the same model with values missing at random. achieve is more
    # often missing for anxious students, motivate for those who study
    # little; both depend only on observed variables.
    rng = random.Random(4201)
    rows = achievement(rng, 600)
    for r in rows:
        if rng.random() < logistic(-1.6 + 0.9 * r[3]):
            r[0] = None
        if rng.random() < logistic(-1.8 - 0.25 * (r[2] - 10)):
            r[1] = None
    write("Ex4.2 - Regression with missing data", "achievement-missing.dat", None, rows)
    # Ex4.4: the same data, imputed for an analysis in R.
    write("Ex4.4 - Imputed data pooled in R", "achievement-missing.dat", None, rows)

    # Ex4.3: a product term with a missing moderator.
    # depress = 20 + 0.6 stress - 0.8 support - 0.25 stress*support + e
    # (stress and support centred at their means 5 and 3), sd(e) = 2.
    rng = random.Random(4301)
    rows = []
    for _ in range(800):
        stress = 5 + 2 * rng.gauss(0, 1)
        support = 3 + 1.5 * rng.gauss(0, 1) - 0.2 * (stress - 5)
        depress = (20 + 0.6 * (stress - 5) - 0.8 * (support - 3) - 0.25 * (stress - 5) * (support - 3)
                   + rng.gauss(0, 2))
        row = [depress, stress, support]
        if rng.random() < logistic(-1.5 + 0.4 * (stress - 5)):
            row[2] = None
        if rng.random() < 0.1:
            row[0] = None
        rows.append(row)
    write("Ex4.3 - Interaction with a missing predictor", "stress.dat", ["depress", "stress", "support"], rows)

    # Ex5.1: mediation. selfeff = 2 + 0.5 training + e1 (sd 1),
    # perform = 10 + 0.7 selfeff + 0.2 training + e2 (sd 1.5).
    rng = random.Random(5101)
    rows = []
    for _ in range(500):
        training = rng.gauss(0, 1)
        selfeff = 2 + 0.5 * training + rng.gauss(0, 1)
        perform = 10 + 0.7 * selfeff + 0.2 * training + rng.gauss(0, 1.5)
        row = [training, selfeff, perform]
        if rng.random() < logistic(-1.7 + 0.6 * training):
            row[1] = None
        if rng.random() < 0.1:
            row[2] = None
        rows.append(row)
    write("Ex5.1 - Mediation model", "training.dat", ["training", "selfeff", "perform"], rows)

    # Ex4.5: an ordinal outcome. A 5-point satisfaction item is the latent
    # response satisfy* = 0.6 support - 0.4 workload + e, e ~ N(0, 1), cut at
    # -1.0, -0.2, 0.6 and 1.4; workload is missing at random for a fifth of
    # the employees with little support.
    rng = random.Random(4501)
    rows = []
    for _ in range(600):
        support = rng.gauss(0, 1)
        workload = 0.3 * support + rng.gauss(0, 1)
        latent = 0.6 * support - 0.4 * workload + rng.gauss(0, 1)
        satisfy = 1 + sum(latent > c for c in (-1.0, -0.2, 0.6, 1.4))
        row = [satisfy, support, workload]
        if support < 0 and rng.random() < 0.4:
            row[2] = None
        rows.append(row)
    write("Ex4.5 - Ordinal outcome", "satisfaction.dat", ["satisfy", "support", "workload"], rows)

    # Ex4.6: a binary outcome with a logistic link.
    # logit P(pass = 1) = -0.5 + 0.9 prepare - 0.6 anxiety.
    rng = random.Random(4601)
    rows = []
    for _ in range(500):
        prepare = rng.gauss(0, 1)
        anxiety = -0.3 * prepare + rng.gauss(0, 1)
        passed = 1 if rng.random() < logistic(-0.5 + 0.9 * prepare - 0.6 * anxiety) else 0
        rows.append([passed, prepare, anxiety])
    write("Ex4.6 - Binary outcome with a logistic link", "exam.dat", ["pass", "prepare", "anxiety"], rows)

    # Ex4.7: incomplete nominal and binary predictors.
    # wellbeing = 20 + 1.5 [program = 2] - 1.0 [program = 3] - 2.0 smoker + 0.8 age10 + e,
    # sd(e) = 2; program (1, 2, 3) depends on age10 through latent
    # difference scores, smoker on age10 through a probit. Both are missing
    # at random (more often for older people), about a quarter each.
    rng = random.Random(4701)
    rows = []
    for _ in range(800):
        age10 = rng.gauss(0, 1)
        w2 = -0.2 + 0.6 * age10 + rng.gauss(0, 1)
        w3 = 0.1 - 0.5 * age10 + rng.gauss(0, 1)
        program = 1 if w2 < 0 and w3 < 0 else (2 if w2 > w3 else 3)
        smoker = 1 if rng.random() < normal_cdf(-0.4 + 0.5 * age10) else 0
        wellbeing = (20 + (1.5 if program == 2 else 0) - (1.0 if program == 3 else 0) - 2.0 * smoker + 0.8 * age10
                     + rng.gauss(0, 2))
        row = [wellbeing, program, smoker, age10]
        if rng.random() < logistic(-1.4 + 0.8 * age10):
            row[1] = None
        if rng.random() < logistic(-1.4 + 0.8 * age10):
            row[2] = None
        rows.append(row)
    write("Ex4.7 - Incomplete nominal and binary predictors", "wellbeing.dat",
          ["wellbeing", "program", "smoker", "age10"], rows)

    # Convergence diagnostics: a harder problem, a product of two
    # incomplete predictors with much missing data.
    rng = random.Random(9001)
    rows = []
    for _ in range(300):
        x = rng.gauss(0, 1)
        z = 0.5 * x + rng.gauss(0, 1)
        y = 1 + 0.5 * x + 0.4 * z + 0.3 * x * z + rng.gauss(0, 1)
        row = [y, x, z]
        if rng.random() < 0.35:
            row[1] = None
        if rng.random() < 0.35:
            row[2] = None
        rows.append(row)
    write("Convergence diagnostics", "diagnostics.dat", ["y", "x", "z"], rows)

    count_examples()
    multilevel_examples()
    saved_random_effects_example()
    weighted_survey_example()


def poisson(rng, mean):
    """A Poisson count by inversion (the means here are small)."""
    u, p, k = rng.random(), math.exp(-mean), 0
    while u > p and k < 1000:
        u -= p
        k += 1
        p *= mean / k
    return k


def count_examples():
    # Ex4.10: a count outcome with missing predictors.
    # log E(absent) = 1.0 - 0.35 motivate + 0.25 health + 0.15 distance, absent
    # negative binomial with dispersion r = 1.5 (variance mu + mu^2 / 1.5); motivate
    # and health are missing at random, more often for pupils far from school.
    rng = random.Random(4901)
    rows = []
    for _ in range(600):
        distance = rng.gauss(0, 1)
        motivate = 0.3 * distance + rng.gauss(0, 1)
        health = -0.4 * motivate + rng.gauss(0, 1)
        mu = math.exp(1.0 - 0.35 * motivate + 0.25 * health + 0.15 * distance)
        absent = poisson(rng, rng.gammavariate(1.5, mu / 1.5))
        row = [absent, motivate, health, distance]
        if rng.random() < logistic(-1.5 + 0.8 * distance):
            row[1] = None
        if rng.random() < logistic(-1.8 + 0.6 * distance):
            row[2] = None
        rows.append(row)
    write("Ex4.10 - Count outcome with missing predictors", "absence.dat",
          ["absent", "motivate", "health", "distance"], rows)


def schools(rng, n_schools, size, slope_sd, product, id_base, within=True):
    """Students in schools: math = 50 + 3 ses + 2 climate + product ses*climate
    + u0 + u1 ses + e, with ses centred within its school (within=True; else
    ses as it is) and climate a school variable (mean 0); sd(u0) = 4,
    sd(u1) = slope_sd, sd(e) = 8. School identifiers are scattered numbers,
    so they are neither sorted by size nor contiguous."""
    rows = []
    for j in range(n_schools):
        school = id_base + 37 * j + (j * j) % 11
        climate = rng.gauss(0, 1)
        u0 = rng.gauss(0, 4)
        u1 = rng.gauss(0, slope_sd)
        mean_ses = 0.5 * climate + rng.gauss(0, 0.6)
        for _ in range(size):
            ses = mean_ses + rng.gauss(0, 1)
            part = ses - mean_ses if within else ses
            math_ = 50 + 3 * part + 2 * climate + product * part * climate + u0 + u1 * part + rng.gauss(0, 8)
            rows.append([school, math_, ses, climate])
    return rows


def multilevel_examples():
    # Ex6.1: a random intercept, complete data.
    rng = random.Random(6101)
    write("Ex6.1 - Random intercept model", "schools.dat", ["school", "math", "ses", "climate"],
          schools(rng, 40, 25, 0.0, 0.0, 101))

    # Ex6.2: a random slope of ses and a cross-level interaction with climate.
    rng = random.Random(6201)
    write("Ex6.2 - Random slope and cross-level interaction", "schools.dat", ["school", "math", "ses", "climate"],
          schools(rng, 60, 20, 1.5, 1.0, 7))

    # Ex6.3: climate missing in some schools (more often where the school's
    # first student scored low), ses missing for some students (more often
    # where math is low): missing at random given the observed math scores.
    rng = random.Random(6301)
    rows = schools(rng, 60, 20, 0.0, 0.0, 500, within=False)
    by_school = {}
    for r in rows:
        by_school.setdefault(r[0], []).append(r)
    for members in by_school.values():
        if rng.random() < logistic(-1.7 - 0.08 * (members[0][1] - 50)):
            for r in members:
                r[3] = None
    for r in rows:
        if rng.random() < logistic(-1.6 - 0.06 * (r[1] - 50)):
            r[2] = None
    write("Ex6.3 - Incomplete level-2 predictor", "schools.dat", ["school", "math", "ses", "climate"], rows)

    # Ex6.4: three levels, days within persons within clinics.
    # mood = 5 + 0.4 sleep + 0.5 therapy + v_clinic + u_person + e, with
    # sd(v) = 0.6, sd(u) = 1, sd(e) = 1.2; sleep varies from day to day,
    # therapy is a person variable; 5% of mood scores missing.
    rng = random.Random(6401)
    rows = []
    for c in range(20):
        clinic = 900 + 13 * c
        v = rng.gauss(0, 0.6)
        for p in range(8):
            person = 10000 + 100 * c + 7 * p
            therapy = 1.0 if rng.random() < 0.5 else 0.0
            u = rng.gauss(0, 1)
            for _ in range(10):
                sleep = rng.gauss(0, 1)
                mood = 5 + 0.4 * sleep + 0.5 * therapy + v + u + rng.gauss(0, 1.2)
                rows.append([clinic, person, None if rng.random() < 0.05 else mood, sleep, therapy])
    write("Ex6.4 - Three-level model", "diary.dat", ["clinic", "person", "mood", "sleep", "therapy"], rows)

    # Ex6.5: an ordinal outcome with a random intercept, employees in teams.
    # satisfy* = 0.5 support + 0.6 mentor + 0.3 leader + u + e, sd(u) = 0.5,
    # e ~ N(0, 1), cut at -0.8, 0.0, 0.8 and 1.6 (satisfy 1 to 5); leader is a
    # team variable; mentor (0/1) has P(mentor = 1) = Phi(-0.2 + 0.4 support
    # + m), sd(m) = 0.5 (teams differ in how much they mentor), and is missing
    # for about a fifth of the employees, more often for those with little
    # support (missing at random). Without m, the team variance of mentor's
    # own model would be 0, on the boundary, where its draws mix slowly.
    rng = random.Random(6501)
    rows = []
    for t in range(100):
        team = 300 + 11 * t
        leader = rng.gauss(0, 1)
        u = rng.gauss(0, 0.5)
        m = rng.gauss(0, 0.5)
        for _ in range(12):
            support = rng.gauss(0, 1)
            mentor = 1 if rng.random() < normal_cdf(-0.2 + 0.4 * support + m) else 0
            latent = 0.5 * support + 0.6 * mentor + 0.3 * leader + u + rng.gauss(0, 1)
            satisfy = 1 + sum(latent > c for c in (-0.8, 0.0, 0.8, 1.6))
            missing = rng.random() < logistic(-1.5 - 0.8 * support)
            rows.append([team, satisfy, support, None if missing else mentor, leader])
    write("Ex6.5 - Ordinal outcome with a random intercept", "teams.dat",
          ["team", "satisfy", "support", "mentor", "leader"], rows)

    # Ex6.6: a binary outcome with a logistic link and a random intercept,
    # students in schools. logit P(pass = 1) = -0.3 + 0.8 study + 0.5 climate
    # + u, sd(u) = 0.7; climate is a school variable, missing for about a
    # fifth of the schools, more often where few students passed (missing at
    # random given the observed outcomes).
    rng = random.Random(6601)
    rows = []
    for j in range(120):
        school = 2000 + 17 * j
        climate = rng.gauss(0, 1)
        u = rng.gauss(0, 0.7)
        members = []
        for _ in range(15):
            study = rng.gauss(0, 1)
            passed = 1 if rng.random() < logistic(-0.3 + 0.8 * study + 0.5 * climate + u) else 0
            members.append([school, passed, study, climate])
        share = sum(r[1] for r in members) / len(members)
        if rng.random() < logistic(-1.4 - 3.0 * (share - 0.45)):
            for r in members:
                r[3] = None
        rows.extend(members)
    write("Ex6.6 - Logistic model with an incomplete level-2 predictor", "exams.dat",
          ["school", "pass", "study", "climate"], rows)


def data_step_examples():
    # Ex4.11: four questionnaire items (1-5, q4 worded the other way round),
    # at most one of them missing per person, and the outcome
    # wellbeing = 20 + 3 score + 2 log(age) + e, sd(e) = 2, where score is
    # the mean of q1..q3 and 6 - q4. Some respondents are under 18.
    rng = random.Random(9101)
    rows = []
    for _ in range(500):
        trait = rng.gauss(0, 0.8)
        items = [min(5, max(1, int(round(3 + trait + rng.gauss(0, 0.7))))) for _ in range(4)]
        items[3] = 6 - items[3]
        age = rng.choice(range(14, 80))
        score = (items[0] + items[1] + items[2] + 6 - items[3]) / 4.0
        wellbeing = 20 + 3 * score + 2 * math.log(age) + rng.gauss(0, 2)
        if rng.random() < 0.3:
            items[rng.randrange(4)] = None
        if rng.random() < 0.1:
            wellbeing = None
        rows.append([wellbeing, age] + items)
    write("Ex4.11 - Computed scale scores and a filter", "survey.dat",
          ["wellbeing", "age", "q1", "q2", "q3", "q4"], rows)

    # Ex4.12: the achievement model of Ex4.1 in three school tracks with
    # slopes of their own: achieve = 50 + b_t motivate - 3 anxiety + e,
    # b_1 = 2, b_2 = 4, b_3 = 6, sd(e) = 4; achieve missing for about 15%.
    rng = random.Random(9202)
    rows = []
    for i in range(600):
        track = 1 + i % 3
        motivate = rng.gauss(0, 1)
        anxiety = rng.gauss(0, 1) - 0.3 * motivate
        achieve = 50 + 2 * track * motivate - 3 * anxiety + rng.gauss(0, 4)
        if rng.random() < 0.15:
            achieve = None
        rows.append([track, achieve, motivate, anxiety])
    write("Ex4.12 - Regression fitted by group", "tracks.dat", ["track", "achieve", "motivate", "anxiety"], rows)


def saved_random_effects_example():
    # Ex6.8: each school's random intercept and ses slope saved (RANDOMEFFECT);
    # ses has a school part of sd 0.5.
    # math = 50 + 3 ses + u0 + u1 ses + e, 80 schools of 25 students, sd(u0) = 4,
    # sd(u1) = 1.5, corr(u0, u1) = 0.3, sd(e) = 6; ses missing for about a tenth of
    # the students, more often where math is low (missing at random). The true
    # effects are in truth.dat, to compare with the saved ones.
    rng = random.Random(6801)
    rows, truth = [], []
    for j in range(80):
        school = 4000 + 3 * j
        u0 = rng.gauss(0, 4)
        u1 = 1.5 * (0.3 * u0 / 4 + math.sqrt(1 - 0.09) * rng.gauss(0, 1))
        truth.append([school, u0, u1])
        ses_school = rng.gauss(0, 0.5)  # schools differ in ses too, so ses's own school variance is not 0
        for _ in range(25):
            ses = ses_school + rng.gauss(0, 1)
            math_ = 50 + 3 * ses + u0 + u1 * ses + rng.gauss(0, 6)
            missing = rng.random() < logistic(-2.2 - 0.1 * (math_ - 50))
            rows.append([school, math_, None if missing else ses])
    write("Ex6.8 - Saved random effects of each school", "schools.dat", ["school", "math", "ses"], rows)
    write("Ex6.8 - Saved random effects of each school", "truth.dat", ["school", "u0", "u1"], truth)


def weighted_survey_example():
    # Ex4.9: a survey that oversampled rural households. In the population 20% are
    # rural; income = 30 + 4 educ - 6 rural + e (sd 8), educ = 12 + 1.5 z - 1 rural;
    # the sample of 600 holds 300 rural and 300 urban households, so the weight is
    # 0.2 / 0.5 = 0.4 (rural) and 0.8 / 0.5 = 1.6 (urban), scaled to sum to n. The
    # analysis is income ~ educ without rural: the unweighted fit describes the
    # sample, the weighted one the population. educ is missing for about a fifth,
    # more often at low incomes (missing at random given income).
    rng = random.Random(4901)
    rows = []
    for k in range(600):
        rural = 1 if k % 2 == 0 else 0
        educ = 12 + 1.5 * rng.gauss(0, 1) - 1.0 * rural
        income = 30 + 4 * (educ - 12) - 6 * rural + rng.gauss(0, 8)
        weight = 0.4 if rural else 1.6
        missing = rng.random() < logistic(-1.6 - 0.06 * (income - 30))
        rows.append([k + 1, income, None if missing else educ, weight])
    write("Ex4.9 - Weighted survey imputation pooled in R", "survey.dat", ["household", "income", "educ", "weight"],
          rows)


def latent_examples():
    """The Ex5 examples with latent variables, each from a seed of its own."""
    # Ex5.2: two correlated factors, anxiety (a1-a3) and worry (w1-w3), variances
    # 1 and 0.8, covariance 0.4; loadings 1, 0.8, 1.2 and 1, 0.7, 0.9; residual
    # variances 0.5, 0.6, 0.4, 0.5, 0.3, 0.6. The second and third item of each
    # are missing more often where the first is high (at random, about 20%).
    rng = random.Random(5201)
    rows = []
    for _ in range(600):
        f1 = rng.gauss(0, 1)
        f2 = 0.4 * f1 + math.sqrt(0.64) * rng.gauss(0, 1)
        lam = [1.0, 0.8, 1.2, 1.0, 0.7, 0.9]
        nu = [3.0, 2.5, 3.2, 2.0, 2.4, 1.8]
        theta = [0.5, 0.6, 0.4, 0.5, 0.3, 0.6]
        row = [nu[j] + lam[j] * (f1 if j < 3 else f2) + rng.gauss(0, math.sqrt(theta[j])) for j in range(6)]
        for j in (1, 2, 4, 5):
            first = row[0] - 3.0 if j < 3 else row[3] - 2.0
            if rng.random() < logistic(-1.6 + 0.8 * first):
                row[j] = None
        rows.append(row)
    write("Ex5.2 - Factor model with missing items", "anxiety.dat", ["a1", "a2", "a3", "w1", "w2", "w3"], rows)

    # Ex5.3: a latent mediator. selfeff (s1-s3, loadings 1, 0.8, 0.9, residual
    # variances 0.4) = 0.6 training + e (variance 1); perform = 0.5 selfeff
    # + 0.2 training + e (sd 1). s2 is missing for a fifth of the cases, more
    # often after little training.
    rng = random.Random(5301)
    rows = []
    for _ in range(500):
        training = rng.gauss(0, 1)
        selfeff = 0.6 * training + rng.gauss(0, 1)
        perform = 10 + 0.5 * selfeff + 0.2 * training + rng.gauss(0, 1)
        s = [4 + l * selfeff + rng.gauss(0, math.sqrt(0.4)) for l in (1.0, 0.8, 0.9)]
        if rng.random() < logistic(-1.5 - 0.6 * training):
            s[1] = None
        rows.append([training] + s + [perform])
    write("Ex5.3 - Latent mediator", "selfefficacy.dat", ["training", "s1", "s2", "s3", "perform"], rows)

    # Ex5.4: four 4-point items of wellbeing (factor variance 1; probit loadings
    # 1.0, 0.8, 1.2, 0.9 on the latent responses, cut at -1, 0, 1) and a
    # continuous outcome, health = 5 + 0.5 wellbeing + e (sd 1). Each item's
    # answer is missing for about 15% of the respondents, more often where
    # health is low (at random).
    rng = random.Random(5401)
    rows = []
    for _ in range(500):
        wellbeing = rng.gauss(0, 1)
        health = 5 + 0.5 * wellbeing + rng.gauss(0, 1)
        row = []
        for l in (1.0, 0.8, 1.2, 0.9):
            z = l * wellbeing + rng.gauss(0, 1)
            row.append(0 if z < -1 else 1 if z < 0 else 2 if z < 1 else 3)
        for j in range(4):
            if rng.random() < logistic(-1.9 - 0.6 * (health - 5)):
                row[j] = None
        rows.append(row + [health])
    write("Ex5.4 - Ordinal items with missing answers", "wellbeing.dat", ["q1", "q2", "q3", "q4", "health"], rows)

    # Ex5.5: a latent interaction. support (p1-p3) and coping (c1-c3), correlated
    # 0.3, variances 1; stress = 0.3 support + 0.3 coping + 0.4 support*coping
    # + e (sd 0.7); loadings 1, 0.8, 1.1 and 1, 0.9, 0.7, residual SDs 0.6;
    # p2 and c3 are missing for a fifth of the cases, more often at high stress.
    rng = random.Random(5501)
    rows = []
    for _ in range(800):
        support = rng.gauss(0, 1)
        coping = 0.3 * support + rng.gauss(0, math.sqrt(0.91))
        stress = 0.3 * support + 0.3 * coping + 0.4 * support * coping + rng.gauss(0, 0.7)
        p = [l * support + rng.gauss(0, 0.6) for l in (1.0, 0.8, 1.1)]
        c = [l * coping + rng.gauss(0, 0.6) for l in (1.0, 0.9, 0.7)]
        if rng.random() < logistic(-1.5 + 0.5 * stress):
            p[1] = None
        if rng.random() < logistic(-1.5 + 0.5 * stress):
            c[2] = None
        rows.append([stress] + p + c)
    write("Ex5.5 - Latent interaction", "coping.dat", ["stress", "p1", "p2", "p3", "c1", "c2", "c3"], rows)


def diary_example():
    # Ex6.9: a diary study, 100 persons on 21 days. stress is an AR(1) process about
    # each person's level (sd 0.7 between persons, autocorrelation 0.4, innovations
    # sd 1); mood = 5 + 0.3 stress(day before) + 0.4 stress + u + e, sd(u) = 0.8,
    # sd(e) = 1. On about 12% of the days the diary was not filled in (mood and
    # stress missing, the row kept); about 3% of the days have no row at all. Days
    # are missed more often after a stressful day (missing at random given the
    # day before, which the lag models).
    rng = random.Random(6901)
    rows = []
    for j in range(100):
        person = 201 + j
        level = rng.gauss(0, 0.7)
        u = rng.gauss(0, 0.8)
        s = rng.gauss(0, 1) / math.sqrt(1 - 0.16)
        before = None
        for day in range(1, 22):
            if day > 1:
                s = 0.4 * s + rng.gauss(0, 1)
            stress = level + s
            mood = 5 + 0.3 * (before if before is not None else 0.0) + 0.4 * stress + u + rng.gauss(0, 1)
            unfilled = day > 1 and rng.random() < logistic(-2.2 + 0.5 * (before - level))
            absent = day > 1 and not unfilled and rng.random() < 0.03
            before = stress
            if absent:
                continue
            rows.append([person, day, None if unfilled else mood, None if unfilled else stress])
    write("Ex6.9 - Diary study with a lagged predictor", "diary.dat", ["person", "day", "mood", "stress"], rows)
def latent_centring_example():
    # Ex6.11: the class mean of motivation as a latent variable (CENTER: latent).
    # 150 classes of 5 pupils; motivate = 3 + b_j + w_ij, sd(b_j) = 0.6, sd(w_ij) = 0.8
    # (ICC 0.36, so a class's observed mean has reliability 0.74);
    # score = 20 + 1.5 (motivate - class mean) + 4 class mean + u_j + e, sd(u_j) = 1.5,
    # sd(e) = 3. motivate is missing for about a twelfth of the pupils, more often at
    # low scores (missing at random).
    rng = random.Random(6112)
    rows = []
    for j in range(150):
        klass = 100 + 7 * ((j * 61) % 150)
        mean = 3 + rng.gauss(0, 0.6)
        u = rng.gauss(0, 1.5)
        for _ in range(5):
            motivate = mean + rng.gauss(0, 0.8)
            score = 20 + 1.5 * (motivate - mean) + 4 * mean + u + rng.gauss(0, 3)
            missing = rng.random() < logistic(-2.4 - 0.15 * (score - 32))
            rows.append([klass, score, None if missing else motivate])
    write("Ex6.11 - Latent group-mean centring", "classes.dat", ["class", "score", "motivate"], rows)


if __name__ == "__main__":
    main()
    data_step_examples()
    latent_examples()
    diary_example()
    latent_centring_example()
