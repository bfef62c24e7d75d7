// The values a batch's calculated channels took, for a taker that comes after them in the drain
// (the recording keeps them beside the codes).
#pragma once

#include "CalcDefinition.h"

#include <cstddef>
#include <cstdint>
#include <span>

class TCalcValues {
public:
    virtual std::size_t Count() const = 0;
    virtual const CalcDefinition& Definition(std::size_t calc) const = 0;
    // The run's index of the last batch's first scan, and one value a scan of it for `calc`.
    virtual std::int64_t FirstScan() const = 0;
    virtual std::span<const double> Values(std::size_t calc) const = 0;

protected:
    ~TCalcValues() = default;
};
