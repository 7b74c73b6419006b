#pragma once

// Normal regressions some of whose coefficients are fixed to a value or set equal to
// another ("x@0.5", "x (= a)" in MODEL). With b = T theta + f (T maps the free
// parameters theta onto the coefficients, f holds the fixed values), y - X f =
// (X T) theta + e is again a normal regression with a flat prior on theta: the fixed
// part moves into an offset, columns tied within an equation are summed, and
// equations tied to one another share theta, drawn jointly given their residual
// variances. Every draw is from its exact full conditional.

#include "steps/registry.h"

#include <Eigen/Dense>

#include <string>
#include <vector>

namespace zarvo {

// Where each coefficient of an equation comes from: a free parameter or a fixed value.
struct CoefficientMap
{
    int equation = -1;
    std::vector<int> parameter; // per column: index into theta (-1: fixed)
    std::vector<double> value;  // per column: the fixed value (0 where free)
};

// Models without clusters: the equations tied together (one, or several sharing
// coefficients), each with its residual variance. One equation: sigma2 from its
// marginal, then theta given it (as an unconstrained regression); several: theta given
// every sigma2, then each sigma2 given theta (a Gibbs step; the marginal is not closed).
class ConstrainedRegressionStep final : public Conditional
{
public:
    ConstrainedRegressionStep(const Model& model, const std::vector<EquationData>& data, std::vector<int> group);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    struct Part
    {
        CoefficientMap map;
        // In the equation's shifted coordinates (see EquationData): b~ = K theta + w. An
        // intercept that is free and its own stands for the shifted intercept, so that
        // the sums keep their conditioning; otherwise row 0 carries the shifts.
        Eigen::MatrixXd k;
        Eigen::VectorXd w;
        Eigen::MatrixXd g; // X'X, full
        Eigen::VectorXd h; // X'y
        double yty = 0.0;
        Eigen::MatrixXd x; // the incomplete rows' design (shifted) and responses
        Eigen::VectorXd y;
        bool constant = false; // no incomplete rows: the sums never change
        bool summed = false;
    };
    void sums(Part& part, ChainState& state) const;

    const Model& _model;
    const std::vector<EquationData>& _data;
    std::vector<Part> _parts;
    int _free = 0;
};

// Models with clusters: one equation's fixed effects given its random effects, with
// coefficients fixed or tied within the equation.
class ConstrainedClusterStep final : public Conditional
{
public:
    ConstrainedClusterStep(const Model& model, int equation);
    bool update(ChainState& state, Rng& rng, std::string& error) override;

private:
    const Model& _model;
    int _equation;
    CoefficientMap _map;
    int _free = 0;
};

// Claims the coefficients of a normal equation with fixed or tied coefficients (asked
// before the unconstrained regression kinds).
class ConstrainedKind final : public StepKind
{
public:
    const char* name() const override { return "constrained regression"; }
    std::unique_ptr<Conditional> claim(const Node& node, const StepContext& context,
                                       std::vector<Node>& covered) const override;
};

} // namespace zarvo
