// A recording's calculated channels worked out again from its codes and its stored expressions,
// and compared with the values it holds: for vesk-convert's VERIFY and the recording window.
#pragma once

#include "RecordingReader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What one calculated channel of a run came to.
struct CalcVerdict {
    std::string Name;
    // Why it could not be worked out again (the expression's fault); empty when it was.
    std::string Problem;
    // The first scan, from the run's first, whose stored value is not the one worked out, with
    // both values (NaN where there is none); none when all agree.
    std::optional<std::uint64_t> FirstDifference;
    double Stored = 0.0;
    double Recomputed = 0.0;
    // The scans compared.
    std::uint64_t Scans = 0;

    bool Agrees() const { return Problem.empty() && !FirstDifference; }
};

// Works out run `run`'s calculated channels (an index into reader.Runs()) over its codes and
// compares every stored value; `progress` hears the scans done so far. Throws what the reader's
// reads throw.
std::vector<CalcVerdict>
VerifyCalculated(TRecordingReader& reader, std::size_t run,
                 const std::function<void(std::uint64_t scans)>& progress = {});

// `Run 1, calculated channel "power": agrees at all 12000 scans.`, or where and by how much it
// first differs, or why it could not be worked out.
std::string CalcVerdictLine(std::int64_t runNumber, const CalcVerdict& verdict);
