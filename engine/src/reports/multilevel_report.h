/*
 * Declares the builders of the text sections that describe a multilevel run; each returns its
 * section as a string and writes nothing itself, so the caller decides their order and where they
 * go.
 */
#pragma once

#include "chains/sampler.h"
#include "model/multilevel.h"
#include "reports/report.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarvo {

// Output sections of a multilevel run.
std::string multilevelAlgorithmicOptionsSection(const SyntaxSpec& syntaxSpec, const McmcOptions& options,
                                                std::int64_t iterationsRun);
std::string multilevelDataSection(const Model& model);
std::string multilevelModelSection(const Model& model);
std::string multilevelEstimatesSections(const Model& model, const McmcResult& result,
                                        const std::vector<ParameterSummary>& summaries);

} // namespace zarvo
