/*
 * Defines the named one-dimensional kernels used to weight source pixels when resizing, each as a
 * function of distance in source pixels. They are collected into one table indexed by filter type,
 * which can be searched by type, by name, or as a whole. Every kernel is symmetric, taking the
 * absolute value of its argument, and each returns 0 outside the radius given beside it in the
 * table.
 */
#include "filter/resize/ResizeFilters.h"

#include <cmath>
#include <numbers>

namespace larkeen {

namespace {

constexpr double kPi = std::numbers::pi;

double Sinc(double t) {
    // The limit at 0 is 1; returning it avoids 0/0.
    if (t == 0) return 1;
    return std::sin(kPi * t) / (kPi * t);
}

double HermiteFilter(double x) {
    const double a = std::fabs(x);
    // For example, x = 0.5 gives (1 - 3) × 0.25 + 1 = 0.5.
    if (a < 1) return (2 * a - 3) * a * a + 1;
    return 0;
}

double BoxFilter(double x) {
    // The interval is half-open, so a sample exactly at ±0.5 is counted on one side only.
    return x > -0.5 && x <= 0.5 ? 1.0 : 0.0;
}

// Narrower than the usual tent: it reaches 0 at 0.8, which softens shrinking.
double TriangleFilter(double x) {
    const double a = std::fabs(x);
    return a < 0.8 ? 0.8 - a : 0.0;
}

double BellFilter(double x) {
    const double a = std::fabs(x);
    if (a < 0.5) return 0.75 - a * a;
    if (a < 1.5) {
        const double t = a - 1.5;
        return t * t / 2;
    }
    return 0;
}

double BSplineFilter(double x) {
    const double a = std::fabs(x);
    // The peak at 0 is 2/3.
    if (a < 1) return a * a * a / 2 - a * a + 2.0 / 3.0;
    if (a < 2) {
        const double t = 2 - a;
        return t * t * t / 6;
    }
    return 0;
}

double SineFilter(double x) {
    const double a = std::fabs(x);
    if (a == 0) return 1;
    if (a < 1) return std::sin(kPi * a) / (kPi * a);
    return 0;
}

double Sine2Filter(double x) {
    const double a = std::fabs(x);
    // This is the limit of the expression below at 0: (1 + 1) × 1 = 2.
    if (a == 0) return 2;
    if (a < 1) return (std::cos(kPi * a) + 1) * std::sin(kPi * a) / (kPi * a);
    return 0;
}

double Sine3Filter(double x) {
    const double a = std::fabs(x);
    if (a == 0) return 2;
    if (a < 1.5) return (std::cos(2 * kPi * a / 3) + 1) * std::sin(kPi * a) / (kPi * a);
    return 0;
}

double Lanczos3Filter(double x) {
    const double a = std::fabs(x);
    if (a < 3) return Sinc(a) * Sinc(a / 3);
    return 0;
}

double MitchellFilter(double x) {
    const double a = std::fabs(x);
    const double a2 = a * a, a3 = a2 * a;
    // The peak at 0 is (16/3) / 6 = 8/9.
    if (a < 1) return (7 * a3 - 12 * a2 + 16.0 / 3.0) / 6;
    if (a < 2) return (-7 * a3 / 3 + 12 * a2 - 20 * a + 32.0 / 3.0) / 6;
    return 0;
}

// Coefficients of the cubic Battle-Lemarie scaling function on the B-spline basis.
constexpr double kBattleLemarie[12] = {
    0.7665037508062175,  0.4341635636485402,   -0.049497474683058325, -0.11030865786510141,
    0.03252691193458119, 0.042426406871192854, -0.01697056274847714,  -0.018384776310850236,
    0.00848528137423857, 0.00848528137423857,  -0.004242640687119285, -0.00282842712474619,
};

double BattleLemarieFilter(double x) {
    // The coefficients are spaced half a unit of x apart, so t counts in coefficient steps.
    const double t = 2 * std::fabs(x);
    if (t > 11) return 0;
    double sum = 0, weights = 0;
    // The range covers every integer i with |t - i| <= 2. Endpoints where the B-spline is 0 are
    // skipped below.
    const int first = static_cast<int>(std::ceil(t - 2)), last = static_cast<int>(std::floor(t + 2));
    for (int i = first; i <= last; ++i) {
        const double g = BSplineFilter(t - i);
        if (g == 0) continue;
        const int k = std::abs(i);
        sum += g * (k < 12 ? kBattleLemarie[k] : 0.0);
        weights += g;
    }
    // The result is a B-spline-weighted mean of the coefficients around t, normalised by the
    // weights actually used.
    return weights != 0 ? sum / weights : 0;
}

// The table is indexed by TResizeFilterType, so its order must match that enumeration.
constexpr TResizeFilterInfo kFilters[ResizeFilter_Count] = {
    {HermiteFilter, 1.0, "Filter"},
    {BoxFilter, 0.5, "Box"},
    {TriangleFilter, 1.0, "Triangle"},
    {BellFilter, 1.5, "Bell"},
    {BSplineFilter, 2.0, "B-Spline"},
    {SineFilter, 1.0, "Sine"},
    {Sine2Filter, 1.0, "Sine-2"},
    {Sine3Filter, 1.5, "Sine-3"},
    {Lanczos3Filter, 3.0, "Lanczos-3"},
    {MitchellFilter, 2.0, "Mitchell"},
    {BattleLemarieFilter, 12.0, "Battle-Lemarie"},
};

} // namespace

std::span<const TResizeFilterInfo> ResizeFilters() {
    return kFilters;
}

const TResizeFilterInfo& ResizeFilter(TResizeFilterType type) {
    // Types outside the table fall back to Triangle.
    return kFilters[type < ResizeFilter_Count ? type : ResizeFilter_Triangle];
}

const TResizeFilterInfo* FindResizeFilter(std::string_view name) {
    // Names must match exactly, including case. Returns null when none does.
    for (const auto& f : kFilters)
        if (name == f.Name) return &f;
    return nullptr;
}

} // namespace larkeen
