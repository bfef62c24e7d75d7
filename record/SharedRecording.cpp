#include "SharedRecording.h"

#include "Exceptions.h"
#include "LogFileNames.h"
#include "RecorderFactory.h"

#include <utility>

namespace {

TRecordingWriter OpenShared(const RecorderSetup& setup);

} // namespace

// The writer that holds the file open between its devices' writers, which make theirs beside it.
struct TSharedRecording::TFile {
    explicit TFile(const RecorderSetup& setup) : Writer(OpenShared(setup)) {}
    TRecordingWriter Writer;
};

namespace {

TRecordingWriter OpenShared(const RecorderSetup& setup) {
    try {
        TRecordingOptions options;
        options.Guarded = setup.GuardFile;
        return TRecordingWriter(setup.FileName, setup.FileName, options);
    } catch (const ERecordingError& refused) {
        throw EFileRefused(refused.Message());
    }
}

// A device's recorder that holds its share of the file: the last one closes the file, and says
// so when that fails.
class TDeviceRecorder final : public TRecorder {
public:
    TDeviceRecorder(const RecorderSetup& setup, std::shared_ptr<TSharedRecording::TFile> file,
                    TCommonStart& start)
        : report_(setup.Report), file_(std::move(file)),
          recorder_(std::make_unique<THdf5Recorder>(setup, file_->Writer, start)) {}
    ~TDeviceRecorder() override { Close(); }

    void Begin(const RecordingStart& start) override { recorder_->Begin(start); }
    void Take(const ScanBatch& batch) override { recorder_->Take(batch); }
    void Flush() override { recorder_->Flush(); }
    void Event(std::int64_t scan, std::chrono::system_clock::time_point time,
               std::string_view line) override {
        recorder_->Event(scan, time, line);
    }
    std::size_t HeldScans() const override { return recorder_->HeldScans(); }
    std::size_t HeldBytes() const override { return recorder_->HeldBytes(); }

    RecorderEnd Close() override {
        if (!file_)
            return {};
        RecorderEnd end = recorder_->Close();
        // The last device's writer is closed: the one that holds the file closes it.
        const std::shared_ptr<TSharedRecording::TFile> file = std::exchange(file_, nullptr);
        if (file.use_count() == 1) {
            try {
                file->Writer.Close();
            } catch (const ERecordingError& error) {
                report_(RecorderNews::WriteFailure, error.Message());
                end.Incomplete = true;
            }
        }
        return end;
    }

private:
    RecorderReport report_;
    std::shared_ptr<TSharedRecording::TFile> file_;
    std::unique_ptr<THdf5Recorder> recorder_;
};

} // namespace

TSharedRecording::TMaker TSharedRecording::Maker() {
    return [this](const RecorderSetup& setup) { return Open(setup); };
}

std::unique_ptr<TRecorder> TSharedRecording::Open(const RecorderSetup& setup) {
    // A run of one device keeps the layout of every run of one device.
    if (!setup.Device || setup.Device->Count < 2 || !IsRecordingFileName(setup.FileName))
        return OpenRecorder(setup);
    std::shared_ptr<TFile> file = files_[setup.FileName].lock();
    if (!file) {
        file = std::make_shared<TFile>(setup);
        files_[setup.FileName] = file;
        // The file's first opening for this run: its devices' groups count their runs from here.
        TCommonStart::TFileRuns& runs = start_.Runs[setup.FileName];
        if (runs.First == 0) {
            try {
                runs.First = file->Writer.NextRunNumber();
            } catch (const EHdf5Error& error) {
                throw EFileRefused("Unable to create/open log file \"" + setup.FileName +
                                   "\": " + error.Reason());
            }
        }
    }
    std::erase_if(files_, [](const auto& entry) { return entry.second.expired(); });
    return std::make_unique<TDeviceRecorder>(setup, std::move(file), start_);
}
