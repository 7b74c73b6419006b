#pragma once

#include <cmath>

namespace zarvo {

// The scale of a Metropolis-Hastings proposal, tuned during burn-in: after every
// batch of iterations it is multiplied by exp(2 (rate - target)), so that the
// batch's acceptance rate moves toward the target; after burn-in the scale stays
// and the acceptances are counted for the output.
struct ProposalTuning {
    double scale;
    double target;
    int batch;
    long long batchTries = 0, batchAccepts = 0, tries = 0, accepts = 0;

    void record(bool burnIn, int iteration, long long triesNow, long long acceptedNow)
    {
        if (burnIn) {
            batchTries += triesNow;
            batchAccepts += acceptedNow;
            if (iteration % batch == 0 && batchTries > 0) {
                const double rate = static_cast<double>(batchAccepts) / static_cast<double>(batchTries);
                scale *= std::exp(2.0 * (rate - target));
                batchTries = batchAccepts = 0;
            }
        } else {
            tries += triesNow;
            accepts += acceptedNow;
        }
    }
    // After burn-in: the share of proposals accepted.
    double rate() const { return tries ? static_cast<double>(accepts) / static_cast<double>(tries) : 0.0; }
};

} // namespace zarvo
