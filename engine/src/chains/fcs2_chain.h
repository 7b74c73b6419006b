#pragma once

#include "chains/sampler.h"
#include "model/model.h"

#include <string>

namespace zarvo {

// The sampler of FCS with CLUSTERID (model/fcs.h): one Gibbs step per block, all
// exact full conditionals. Per iteration: the missing level-1 values of each row given
// its observed ones (normal about the cluster's latent means, covariance Sigma_W); each
// cluster's latent means given its rows and its level-2 values; the missing level-2
// values given the latent means and the observed ones; Sigma_W (inverse Wishart); the
// grand means m (flat prior: normal about the clusters' mean); Sigma_B (inverse
// Wishart with Huang & Wand's auxiliary variables, A_k = 10 observed SDs of the
// variable, as every level-2 covariance matrix of the engine). Sigma_W's prior is
// |Sigma_W|^-(p+1)/2, the multivariate form of p(s2) proportional to 1/s2.
// ZARVO_FCS_PRIOR=jomo (for the reference checks) takes jomo's defaults instead: the
// identity as the inverse Wishart scale of both, Sigma_W's full conditional IW(n, S +
// I) and Sigma_B's IW(J + K, S_B + I), as jomo's draws show them.
bool runTwoLevelFcs(const Model& model, const McmcOptions& options, McmcResult& result, const PsrCallback& onPsr,
                    std::string& error);

} // namespace zarvo
