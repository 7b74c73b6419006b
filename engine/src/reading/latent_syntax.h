#pragma once

// LATENT, FACTOR and PHANTOM: latent variables and the short form of a measurement
// model, read into the syntax's LatentSpec.

#include <string>
#include <vector>

namespace zarvo {

struct Command;

// "FACTOR: f = y1 y2 y3;": a latent variable and its indicators, each regressed on it.
struct FactorSpec
{
    std::string name;
    std::vector<std::string> indicators;
    int line = 0;
};

struct LatentSpec
{
    std::vector<std::string> latent; // LATENT's names, then FACTOR's, in order
    std::vector<int> latentLines;
    std::vector<std::string> phantom; // latent variables without indicators
    std::vector<int> phantomLines;
    std::vector<FactorSpec> factors;
    // "scale = variance;": each factor's variance is 1 instead of its first loading.
    bool unitVariance = false;
    int scaleLine = 0;
    // Filled by the model builder: the names it added to the data as variables missing
    // for every case.
    std::vector<std::string> added;

    bool empty() const { return latent.empty() && phantom.empty(); }
    bool isLatent(const std::string& name) const;
    bool isAdded(const std::string& name) const;
};

// Reads one LATENT, FACTOR or PHANTOM command (keyword canonical: "LATENT", "FACTOR"
// or "PHANTOM") into `into`; false with an error naming the file and line otherwise.
bool readLatentCommand(const Command& command, const std::string& keyword, const std::string& fileName,
                       LatentSpec& into, std::string& error);

} // namespace zarvo
