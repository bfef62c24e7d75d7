/*
 * Writes a range of a run's scans, from the first up to but not including the end, either as a new
 * recording or as a table, chosen by the file name's suffix. Both ways build the output aside and
 * put it under its final name only once it is complete, so a failed export does not leave a
 * partial file there. Failures travel as exceptions from the writers to ExportScans, which turns
 * them into an outcome with a message for the user.
 */
#include "SelectionExport.h"

#include "RecordingWriter.h"
#include "RunCopy.h"
#include "RunTables.h"
#include "ShownRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace {

// Case does not matter, so "RUN.H5" is a recording; a name with another suffix, or none, becomes a
// table.
bool NamesRecording(const QString& fileName) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return suffix == QLatin1String("h5") || suffix == QLatin1String("hdf5");
}

// A name beside `path` for the recording until it is whole.
std::string WorkingName(const QString& path) {
    // For "out.h5" in process 1234 this gives ".out.h5.1234.part". Staying in the target's folder
    // lets the later rename work without copying across file systems, and the process number keeps
    // two running programs apart.
    const QFileInfo info(path);
    return info.dir()
        .filePath(QStringLiteral(".%1.%2.part")
                      .arg(info.fileName())
                      .arg(QCoreApplication::applicationPid()))
        .toStdString();
}

void WriteRecording(TRecordingReader& reader, std::size_t run, std::uint64_t first,
                    std::uint64_t end, const QString& path, const std::string& source) {
    const std::string working = WorkingName(path);
    // Clears a leftover of the same name; it is no error if there is none.
    std::filesystem::remove(working);
    try {
        TRecordingWriter writer(working, QFileInfo(path).fileName().toStdString());
        CopyRunScans(reader, run, first, end, writer, source);
        std::filesystem::rename(working, path.toStdString());
    } catch (...) {
        // The error code overload does not throw, so the failure that led here is the one passed
        // on, not a failed removal.
        std::error_code ignored;
        std::filesystem::remove(working, ignored);
        throw;
    }
}

void WriteTable(TRecordingReader& reader, std::size_t run, std::uint64_t first, std::uint64_t end,
                const QString& path) {
    const TRunInfo& info = reader.Runs().at(run);
    // Negated as a whole so that NaN is refused as well: 1000 passes, 1000.5 and 0.5 do not. This
    // comes before the file is opened, so a refused rate touches nothing on disk.
    if (!(info.ScanRateHz >= 1 && info.ScanRateHz <= 2147483647.0 &&
          info.ScanRateHz == std::floor(info.ScanRateHz)))
        throw std::runtime_error("a table needs a scan rate that is a whole number from 1 up");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(file.errorString().toStdString());
    // A run whose setup cannot be read is written in volts.
    WriteRunTable(reader, run, first, end,
                  {.IsoTime = true, .Volts = !info.ColumnsProblem.empty(), .Calculated = true},
                  [&file](std::string_view bytes) {
                      // A short write throws, which leaves WriteRunTable and skips the commit;
                      // QSaveFile then discards what it wrote and an existing file stays as it
                      // was.
                      if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
                          static_cast<qint64>(bytes.size()))
                          throw std::runtime_error(file.errorString().toStdString());
                  });
    if (!file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}

} // namespace

TExportOutcome ExportScans(TRecordingReader& reader, std::size_t run, std::uint64_t first,
                           std::uint64_t end, const QString& fileName, const std::string& source,
                           const std::optional<TFileIdentity>& shown) {
    const QString path = QFileInfo(fileName).absoluteFilePath();
    const auto target = IdentityOf(path.toStdString());
    // Compares the files' identities rather than their paths, so another spelling of the shown
    // recording's path is caught before writing starts. If either identity is absent, the export
    // goes ahead.
    if (target && shown && *target == *shown)
        return {false,
                QStringLiteral("\"%1\" is the recording shown; export to another file.").arg(path)};
    try {
        if (NamesRecording(path))
            WriteRecording(reader, run, first, end, path, source);
        else
            WriteTable(reader, run, first, end, path);
    } catch (const std::exception& error) {
        return {false, QStringLiteral("Could not export to \"%1\": %2.")
                           .arg(path, QString::fromUtf8(error.what()))};
    }
    // The end is exclusive, hence the minus one: 100 and 200 read "scans 100 to 199".
    return {true,
            QStringLiteral("Exported scans %1 to %2 to \"%3\".").arg(first).arg(end - 1).arg(path)};
}

TExportOutcome ExportShownScans(const TShownRun& run, std::uint64_t first, std::uint64_t end,
                                const QString& fileName, const QString& shownName,
                                const std::optional<TFileIdentity>& shown) {
    // A run must be shown, since its index is read unchecked. The source text reads like "scans
    // 100 to 199 of run_0001 of data.h5".
    return ExportScans(*run.Reader(), *run.Index(), first, end, fileName,
                       "scans " + std::to_string(first) + " to " + std::to_string(end - 1) +
                           " of " + run.Name() + " of " + shownName.toStdString(),
                       shown);
}

QString AskExportName(QWidget* parent, const QString& suggested) {
    QFileDialog dialog(parent, QStringLiteral("Export Selection"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(
        {QStringLiteral("Recording (*.h5 *.hdf5)"), QStringLiteral("Table (*.csv)")});
    dialog.setDefaultSuffix(QStringLiteral("h5"));
    dialog.selectFile(suggested);
    // The suffix decides the format in ExportScans, so the default one has to follow the filter;
    // otherwise a name typed without a suffix under the table filter would become a recording. It
    // starts as h5 to match the first filter.
    QObject::connect(
        &dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
            dialog.setDefaultSuffix(filter.contains(QLatin1String("csv")) ? QStringLiteral("csv")
                                                                          : QStringLiteral("h5"));
        });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}
