// Export Selection…: the selected scans written as a recording of their own or as a plain table,
// by the code vesk-convert writes runs with. A file is only ever replaced whole.
#include "RecordingWindow.h"

#include "RunCopy.h"
#include "RunTables.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QSaveFile>

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace {

// Writes the selected scans to a file whose suffix chooses the format: h5 or hdf5 for a recording,
// anything else for a table. AskAndExportSelection gets a name and hands it to ExportSelection,
// which refuses the recording being shown, then calls WriteRecording or WriteTable. Both report
// failure by throwing, and ExportSelection turns that into a message and false.
bool NamesRecording(const QString& fileName) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return suffix == QLatin1String("h5") || suffix == QLatin1String("hdf5");
}

// A name beside `path` for the recording until it is whole.
std::string WorkingName(const QString& path) {
    // In the target's own directory, so that the final rename stays within one file system. For
    // run.h5 and process 4242 the name is .run.h5.4242.part.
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
    // Clears a leftover of the same name; a file that is not there is no error.
    std::filesystem::remove(working);
    try {
        TRecordingWriter writer(working, QFileInfo(path).fileName().toStdString());
        CopyRunScans(reader, run, first, end, writer, source);
        // Only a finished copy takes the target's name, so a copy that fails part way leaves an
        // existing file there as it was.
        std::filesystem::rename(working, path.toStdString());
    } catch (...) {
        // The writer is already destroyed when the handler runs. Removing with an error code
        // cannot throw, so the first failure is the one passed on.
        std::error_code ignored;
        std::filesystem::remove(working, ignored);
        throw;
    }
}

void WriteTable(TRecordingReader& reader, std::size_t run, std::uint64_t first, std::uint64_t end,
                const QString& path) {
    const TRunInfo& info = reader.Runs().at(run);
    // Written as a negated test so that a NaN rate is refused too. 1000 passes; 0.5 and 1000.5 do
    // not.
    if (!(info.ScanRateHz >= 1 && info.ScanRateHz <= 2147483647.0 &&
          info.ScanRateHz == std::floor(info.ScanRateHz)))
        throw std::runtime_error("a table needs a scan rate that is a whole number from 1 up");
    // QSaveFile writes to a temporary file and replaces the target only in commit(). Any throw
    // before that, the one in the writing callback included, discards what was written.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(file.errorString().toStdString());
    // A run whose setup cannot be read is written in volts.
    WriteRunTable(reader, run, first, end, {.IsoTime = true, .Volts = !info.ColumnsProblem.empty()},
                  [&file](std::string_view bytes) {
                      if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
                          static_cast<qint64>(bytes.size()))
                          throw std::runtime_error(file.errorString().toStdString());
                  });
    if (!file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}

} // namespace

bool TRecordingWindow::ExportSelection(const QString& fileName) {
    const TRunInfo* info = Info();
    if (!info || !selection_)
        return false;
    const QString path = QFileInfo(fileName).absoluteFilePath();
    const auto [first, end] = *selection_;
    // Compared by identity rather than by name, since another path may lead to the same file. The
    // check comes before anything is written.
    const auto target = IdentityOf(path.toStdString());
    if (target && Shows(*target)) {
        message_->setText(
            QStringLiteral("\"%1\" is the recording shown; export to another file.").arg(path));
        return false;
    }
    try {
        // The selection's end is one past its last scan, hence end - 1 in the texts: 100 to 200 is
        // reported as scans 100 to 199.
        if (NamesRecording(path))
            WriteRecording(*reader_, run_, first, end, path,
                           "scans " + std::to_string(first) + " to " + std::to_string(end - 1) +
                               " of " + runName_ + " of " + fileName_.toStdString());
        else
            WriteTable(*reader_, run_, first, end, path);
    } catch (const std::exception& error) {
        message_->setText(QStringLiteral("Could not export to \"%1\": %2.")
                              .arg(path, QString::fromUtf8(error.what())));
        return false;
    }
    // The path is filled in last, so that a %1 or %2 within it is not taken for a placeholder.
    message_->setText(
        QStringLiteral("Exported scans %1 to %2 to \"%3\".").arg(first).arg(end - 1).arg(path));
    return true;
}

void TRecordingWindow::AskAndExportSelection() {
    if (!selection_)
        return;
    QFileDialog dialog(this, QStringLiteral("Export Selection"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(
        {QStringLiteral("Recording (*.h5 *.hdf5)"), QStringLiteral("Table (*.csv)")});
    dialog.setDefaultSuffix(QStringLiteral("h5"));
    dialog.selectFile(QFileInfo(fileName_).completeBaseName() + QStringLiteral("_selection.h5"));
    // Keeps the suffix added to a name typed without one in step with the chosen filter, as
    // ExportSelection picks the format by suffix alone.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(filter.contains(QLatin1String("csv")) ? QStringLiteral("csv")
                                                                      : QStringLiteral("h5"));
    });
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        ExportSelection(dialog.selectedFiles().constFirst());
}
