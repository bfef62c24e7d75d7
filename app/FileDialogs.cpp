/*
 * Builds the save dialogs for setups and log files and returns them without showing them. A shared
 * builder sets the common behaviour and the starting name, then each maker adds its filters and
 * default suffix. A dialog deletes itself once closed, so callers must not use the pointer after
 * that.
 */
#include "FileDialogs.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

QFileDialog* MakeSaveDialog(QWidget* parent, const QString& title, const QString& start) {
    auto* dialog = new QFileDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!start.isEmpty()) {
        const QFileInfo info(start);
        // "/data/run.csv" opens in /data with run.csv filled in; a bare name resolves against the
        // current directory.
        dialog->setDirectory(info.absolutePath());
        dialog->selectFile(info.fileName());
    }
    return dialog;
}

} // namespace

QFileDialog* MakeSaveSetupDialog(QWidget* parent, const QString& start) {
    QFileDialog* dialog = MakeSaveDialog(parent, QStringLiteral("Save Setup"), start);
    dialog->setNameFilters({QStringLiteral("Setups (*.toml)"), QStringLiteral("All files (*)")});
    dialog->setDefaultSuffix(QStringLiteral("toml"));
    return dialog;
}

QFileDialog* MakeLogFileDialog(QWidget* parent, const QString& start) {
    QFileDialog* dialog = MakeSaveDialog(parent, QStringLiteral("Log File"), start);
    // An existing log file can be picked without the overwrite question.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    const QString csv = QStringLiteral("CSV logs, a row of text per scan (*.csv)");
    const QString h5 =
        QStringLiteral("HDF5 recordings, lossless, shown in the recording window (*.h5)");
    dialog->setNameFilters({csv, h5, QStringLiteral("All files (*)")});
    // "A.H5" starts on the HDF5 filter; any other ending, or an empty start, gives CSV.
    const bool recording = start.endsWith(QStringLiteral(".h5"), Qt::CaseInsensitive);
    dialog->selectNameFilter(recording ? h5 : csv);
    dialog->setDefaultSuffix(recording ? QStringLiteral("h5") : QStringLiteral("csv"));
    // The name typed gets the suffix of the kind chosen.
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog, [=](const QString& filter) {
        // "All files" clears the suffix, so a typed name stays as it is. The filter texts are
        // captured by copy because they outlive this function's locals.
        dialog->setDefaultSuffix(filter == h5    ? QStringLiteral("h5")
                                 : filter == csv ? QStringLiteral("csv")
                                                 : QString());
    });
    return dialog;
}
