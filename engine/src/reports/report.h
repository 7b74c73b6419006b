#pragma once

#include "base/files.h"
#include "base/text.h"
#include "model/model.h"
#include "chains/sampler.h"
#include "reading/syntax.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarvo {

// Posterior summary of one parameter over the iterations after burn-in of
// every chain.
struct ParameterSummary
{
    double mean = 0.0, median = 0.0, sd = 0.0, lower = 0.0, upper = 0.0; // lower/upper: 2.5% and 97.5%
    double psr = 0.0; // NaN with one chain
    double ess = 0.0;
    // Every draw the same (a coefficient fixed in MODEL): "fixed" where the PSR would be, no N_Eff.
    bool fixed = false;
};

ParameterSummary summarize(const McmcResult& result, std::size_t parameter);

// The sections of the output, each starting with its title and a colon.
std::string banner();
std::string algorithmicOptionsSection(const SyntaxSpec& syntaxSpec, const McmcOptions& options,
                                      std::int64_t iterationsRun);
std::string dataInformationSection(const Model& model, const std::string& dataPath);
std::string modelInformationSection(const Model& model);
std::string burnInPsrHeading(const McmcOptions& options);
std::string burnInPsrLine(const Model& model, const PsrCheck& check);
std::string acceptanceSection(const Model& model, const McmcResult& result);
// OUTCOME MODEL ESTIMATES and, when there are predictor models, PREDICTOR
// MODEL ESTIMATES.
std::string estimatesSections(const Model& model, const McmcResult& result, const std::vector<ParameterSummary>& summaries);
std::string parameterLabelsSection(const Model& model);
// The column heads (with the rule under them) and one row of an estimates table.
std::string estimateTableHeader();
std::string estimateTableRow(const std::string& text, const ParameterSummary& summary);
std::string imputedDataSummariesSection(const Model& model, const McmcResult& result);
std::string variableOrderSection(const Model& model, const std::string& description);
std::string warningsSection(const std::vector<std::string>& warnings);

// "labels.dat": a header line, then one line per recorded parameter:
// "outcome" "kind" "detail" number
std::string labelsFileText(const Model& model);
// "estimates.csv" beside it: each parameter's summary at full precision (the output's
// tables round to three decimals), one line per parameter in the label file's order.
std::string estimatesFileText(const std::vector<ParameterSummary>& summaries);

// One "burnK.csv" line per iteration of burn-in and sampling: the iteration
// number, then the parameters in label order; no header line. Written as
// it is formatted: the file is never held whole in memory.
void writeBurnFile(FileSink& sink, const McmcResult& result, int chain);
// Rows [first, last) of that file (iterations counted from 0).
void writeBurnRows(FileSink& sink, const McmcResult& result, int chain, int first, int last);

// Completed data set `index` (0-based): every data variable in file order,
// on the original (uncentred) scale; variables the model does not use keep
// their missing values (NaN).
std::vector<std::vector<double>> completedData(const Model& model, const McmcResult& result, std::size_t index);

// The columns of a saved imputation file: the added ones (imputation
// number, case number) and then the data's variables.
struct ImputationLayout
{
    std::vector<std::string> extra;   // "imp" for stacked files, "imp" "case" for long ones
    std::vector<std::string> columns; // every column's name, in file order
};
ImputationLayout imputationLayout(const Model& model, const SaveSpec& save);

// A data variable's column name in the saved imputations: its name, or for a latent
// variable (its draws are plausible values, not data) the name with ".pv" added.
std::string savedColumnName(const Model& model, int variable);

// The names file beside an imputation file (`target` as SAVE names it,
// "*" included): its extension replaced by ".names", the "*" dropped.
std::string namesFilePath(const std::string& target);

// An R script that reads the saved imputations (paths relative to the
// script's folder), fits every regression of the model with lm in each
// set and pools them by Rubin's rules through mice::pool.
std::string poolingScriptText(const Model& model, const SaveSpec& save, const ImputationLayout& layout,
                              const std::string& dataPath, const std::string& namesPath, std::size_t imputations);

} // namespace zarvo
