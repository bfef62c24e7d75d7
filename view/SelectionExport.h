// Export Selection…: scans of a run written as a recording of their own or as a plain table, by
// the code vesk-convert writes runs with. A file is only ever replaced whole.
#pragma once

#include "RecordingFacts.h"
#include "RecordingReader.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

class QWidget;
class TShownRun;

// What an export did, in a line for the user.
struct TExportOutcome {
    bool Exported = false;
    QString Message;
};

// Writes scans [first, end) of run `run` to `fileName`: a recording of one run when it ends in
// .h5 or .hdf5 (its events saying they are `source`), else a table with each scan's time of
// day. Refuses the file `shown` is, the recording being read.
TExportOutcome ExportScans(TRecordingReader& reader, std::size_t run, std::uint64_t first,
                           std::uint64_t end, const QString& fileName, const std::string& source,
                           const std::optional<TFileIdentity>& shown);

// Scans [first, end) of the run shown of the file named `shownName` written to `fileName` as
// ExportScans writes them; a run must be shown.
TExportOutcome ExportShownScans(const TShownRun& run, std::uint64_t first, std::uint64_t end,
                                const QString& fileName, const QString& shownName,
                                const std::optional<TFileIdentity>& shown);
// The dialog that asks where, offering recordings and tables and `suggested`; the name chosen,
// or empty when cancelled.
QString AskExportName(QWidget* parent, const QString& suggested);
