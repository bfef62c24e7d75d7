// Several devices of one run on clocks of their own, made up for the case: each device's scans
// as delivered, with a pulse on channel 15 at one host instant, and the clock pairs that its
// buffers would bring; driven through one TRecordingRun a device, as the instrument drives them.
#pragma once

#include "ClockFit.h"
#include "RecordingRun.h"
#include "ScanCut.h"
#include "ScanRows.h"
#include "SharedRecording.h"
#include "TriggerWatch.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct TMadeUpDevice {
    std::int32_t Index = 0;
    // Its clock's error and how long after the first device it starts.
    double Ppm = 0;
    double DelaySeconds = 0;
};

class TDeviceRuns {
public:
    // Host ns: the first device starts at 0.
    TDeviceRuns(std::vector<TMadeUpDevice> devices, std::int32_t rate, RunSettings settings = {},
                std::chrono::system_clock::time_point start =
                    std::chrono::system_clock::from_time_t(1'700'000'000))
        : devices_(std::move(devices)), rate_(rate), start_(start) {
        for (std::size_t d = 0; d < devices_.size(); ++d)
            fits_.emplace_back(rate);
        for (std::size_t d = 0; d < devices_.size(); ++d) {
            RunSetup setup{
                settings, rate,    devices_[d].Index,
                0x8040,   &volts_, [this](std::string_view line) { lines_.emplace_back(line); }};
            setup.Device =
                DeviceInRun{devices_[d].Index, 0x8040, d, devices_.size(), &fits_[d], &fits_[0]};
            setup.OpenRecorder = share_.Maker();
            if (!settings.Trigger.Trigger.empty())
                setup.Trigger = MakeTriggerPlan(settings, VoltColumns(), rate).Plan;
            runs_.push_back(std::make_unique<TRecordingRun>(std::move(setup)));
        }
    }

    bool Open(const std::string& fileName) {
        for (auto& run : runs_)
            if (!run->Open(fileName))
                return false;
        for (auto& run : runs_) {
            run->Begin(start_);
            run->StartWatching();
        }
        return true;
    }

    // The host ns at which device d takes its scan s.
    double HostNsOfScan(std::size_t d, std::int64_t s) const {
        return devices_[d].DelaySeconds * 1e9 +
               static_cast<double>(s) * 1e9 / rate_ * (1 + devices_[d].Ppm * 1e-6);
    }

    // Every device's scans up to host time `seconds`, in buffers of `bufferScans`, a pulse at
    // each host time of `pulses` for `pulseScans` scans; each buffer's pair is late by a made-up
    // delay of the host, a drain pass a buffer of every device.
    void RunUntil(double seconds, std::vector<double> pulses, std::int64_t pulseScans,
                  std::int64_t bufferScans) {
        std::vector<std::int64_t>& next = next_;
        next.resize(devices_.size(), 0);
        for (bool more = true; more;) {
            more = false;
            for (std::size_t d = 0; d < devices_.size(); ++d) {
                if (HostNsOfScan(d, next[d] + bufferScans) > seconds * 1e9)
                    continue;
                more = true;
                const std::string buffer = Scans(d, next[d], bufferScans, pulses, pulseScans);
                next[d] += bufferScans;
                noise_ = noise_ * 1664525 + 1013904223;
                const double late = 200e3 + (noise_ >> 8) % 3'000'000;
                fits_[d].Add(next[d] - 1, std::llround(HostNsOfScan(d, next[d] - 1) + late));
                BacklogCursor at;
                TScanSink* const sink[] = {runs_[d].get()};
                runs_[d]->Drain(std::span(&buffer, 1), at, SIZE_MAX,
                                std::llround(HostNsOfScan(d, next[d] - 1) + late), sink);
                runs_[d]->Flush();
            }
        }
    }

    // Every device run's flush, as a drain pass ends.
    void Flush() {
        for (auto& run : runs_)
            run->Flush();
    }

    bool Close() {
        bool complete = true;
        for (auto& run : runs_)
            complete = run->Close("Stopped.") && complete;
        return complete;
    }

    TRecordingRun& Run(std::size_t d) { return *runs_[d]; }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    // Channel 0 counts the scans, channel 15 is full scale while the pulse lasts.
    std::string Scans(std::size_t d, std::int64_t first, std::int64_t count,
                      const std::vector<double>& pulses, std::int64_t pulseScans) const {
        std::string bytes(static_cast<std::size_t>(count) * ScanBytes, '\0');
        for (std::int64_t k = 0; k < count; ++k) {
            const std::int64_t s = first + k;
            char* scan = bytes.data() + static_cast<std::size_t>(k) * ScanBytes;
            scan[2] = static_cast<char>(s & 0xFF);
            scan[3] = static_cast<char>(s >> 8 & 0xFF);
            bool high = false;
            for (const double seconds : pulses)
                high = high || (HostNsOfScan(d, s) >= seconds * 1e9 &&
                                HostNsOfScan(d, s - pulseScans) < seconds * 1e9);
            if (high)
                scan[62] = scan[63] = static_cast<char>(0xFF);
        }
        return bytes;
    }

    std::vector<TMadeUpDevice> devices_;
    std::int32_t rate_;
    std::chrono::system_clock::time_point start_;
    const VoltsText volts_{"."};
    std::deque<TClockFit> fits_;
    TSharedRecording share_;
    std::vector<std::unique_ptr<TRecordingRun>> runs_;
    std::vector<std::string> lines_;
    // Each device's next scan, and the made-up delays.
    std::vector<std::int64_t> next_;
    std::uint32_t noise_ = 12345;
};
