// The recording as the writer leaves it, read back through HDF5's C API as any analysis tool
// would.
#include "FileSizeLimit.h"
#include "RecordingFixture.h"
#include "RecordingReader.h"
#include "ScanTimes.h"
#include "TimeZone.h"

#include <gmock/gmock.h>
#include <hdf5_hl.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <sys/file.h>

namespace {

using namespace recording_test;
using TReason = ERecordingError::TReason;

// H5Oopen takes groups and datasets alike, so this helper and the two below it serve the root "/",
// a run such as "run_0001" and a dataset such as "run_0001/codes" without being told which it is.
std::string TextAttribute(hid_t file, const std::string& object, const char* name) {
    const THid opened(H5Oopen(file, object.c_str(), H5P_DEFAULT), object);
    return ReadStringAttribute(opened.Get(), name);
}

double DoubleAttribute(hid_t file, const std::string& object, const char* name) {
    const THid opened(H5Oopen(file, object.c_str(), H5P_DEFAULT), object);
    return ReadDoubleAttribute(opened.Get(), name);
}

std::int64_t IntegerAttribute(hid_t file, const std::string& object, const char* name) {
    const THid opened(H5Oopen(file, object.c_str(), H5P_DEFAULT), object);
    return ReadIntegerAttribute(opened.Get(), name);
}

// The reason and message of what the writer threw on opening `path`.
std::pair<TReason, std::string> Refusal(const std::string& path, const std::string& name) {
    // The constructor alone must throw: a refusal that came only with BeginRun would be reported
    // as missing. Exceptions of another type are not caught here and fail the calling test.
    try {
        TRecordingWriter writer(path, name);
    } catch (const ERecordingError& error) {
        return {error.Reason(), error.Message()};
    }
    // ADD_FAILURE rather than FAIL, because FAIL returns from the function without a value and
    // would not compile here. The caller then goes on to compare a zero reason and an empty
    // message.
    ADD_FAILURE() << "no refusal for " << name;
    return {};
}

// Local times in a zone with summer time, whatever the machine's.
class ZoneTest : public ::testing::Test {
private:
    // A POSIX zone string: one hour ahead of UTC in winter, two in summer, from the last Sunday of
    // March to the last Sunday of October at 3:00. A start on 1 May is thus written with "+02:00".
    // As a member of the fixture it lives for the whole of each test body.
    const TimeZone zone_{"CET-1CEST,M3.5.0,M10.5.0/3"};
};

using RecordingLayoutTest = ZoneTest;

// A run whose length is known before it is written (a converted log) takes chunks of codes no
// larger than it needs, so that a log of many short runs does not become 256 KiB a run; the
// scans read back the same.
TEST_F(RecordingLayoutTest, aRunOfKnownLengthTakesChunksNoLargerThanItNeeds) {
    const struct {
        std::optional<std::uint64_t> Known;
        std::uint64_t Scans;
        hsize_t ChunkScans;
    } cases[] = {
        {std::nullopt, 300, 8192}, {1, 1, 64},         {64, 64, 64},          {65, 65, 128},
        {300, 300, 512},           {8192, 8192, 8192}, {20'000, 20'000, 8192}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Scans);
        TempDir dir;
        const std::string path = dir.File("known.h5");
        {
            TRecordingWriter writer(path, "known.h5");
            TRunDescription run = Description(1000);
            run.KnownScans = c.Known;
            writer.BeginRun(run);
            writer.AppendScans(RampScans(0, c.Scans));
            writer.Close();
        }
        const THid file = OpenForReading(path);
        const THid set(H5Dopen2(file.Get(), "run_0001/codes", H5P_DEFAULT), "codes");
        const THid create(H5Dget_create_plist(set.Get()), "plist");
        hsize_t chunk[2] = {};
        ASSERT_EQ(H5Pget_chunk(create.Get(), 2, chunk), 2);
        EXPECT_EQ(chunk[0], c.ChunkScans);
        EXPECT_EQ(ReadCodes(file.Get(), "run_0001"), RampCodes(0, c.Scans));
    }
}

TEST_F(RecordingLayoutTest, aRunHasTheSelfDescribingLayout) {
    TempDir dir;
    const std::string path = dir.File("layout.h5");
    {
        TRecordingWriter writer(path, "layout.h5");
        writer.BeginRun(Description(1000));
        writer.AppendScans(RampScans(0, 300));
        writer.AppendClock(299, StartNs + 300'000'000);
        writer.AppendEvent(0, StartNs, "Started at 9:55:03.020.");
        writer.Close();
    }
    const THid file = OpenForReading(path);
    const hid_t f = file.Get();
    EXPECT_EQ(TextAttribute(f, "/", "format"), "VESK recording");
    EXPECT_EQ(IntegerAttribute(f, "/", "format_version"), 4);
    EXPECT_EQ(TextAttribute(f, "/", "software"), "VESK " VESK_VERSION);

    EXPECT_EQ(TextAttribute(f, "run_0001", "start_time"), "2024-05-01T09:55:03.020001+02:00");
    EXPECT_EQ(IntegerAttribute(f, "run_0001", "start_time_unix_ns"), StartNs);
    EXPECT_EQ(DoubleAttribute(f, "run_0001", "scan_rate_hz"), 1000.0);
    EXPECT_EQ(IntegerAttribute(f, "run_0001", "device_index"), 0);
    EXPECT_EQ(IntegerAttribute(f, "run_0001", "device_product_id"), 0xD3);

    const std::string codes = "run_0001/codes";
    EXPECT_EQ(TextAttribute(f, codes, "unit"), "V");
    for (const char* name : {"conversion", "resolution", "scale_factor"})
        EXPECT_EQ(DoubleAttribute(f, codes, name), 0.000152587890625) << name;
    for (const char* name : {"offset", "add_offset"})
        EXPECT_EQ(DoubleAttribute(f, codes, name), -5.0) << name;
    {
        const THid set(H5Dopen2(f, codes.c_str(), H5P_DEFAULT), codes);
        const THid type(H5Dget_type(set.Get()), "type");
        EXPECT_TRUE(H5Tequal(type.Get(), H5T_STD_U16LE) > 0);
        const THid space(H5Dget_space(set.Get()), "space");
        hsize_t dims[2], maximum[2];
        H5Sget_simple_extent_dims(space.Get(), dims, maximum);
        EXPECT_EQ(dims[0], 300u);
        EXPECT_EQ(dims[1], 16u);
        EXPECT_EQ(maximum[0], H5S_UNLIMITED);
        const THid create(H5Dget_create_plist(set.Get()), "plist");
        EXPECT_EQ(H5Pget_layout(create.Get()), H5D_CHUNKED);
        EXPECT_EQ(H5Pget_nfilters(create.Get()), 0);

        std::vector<std::string> names;
        for (std::size_t n = 0; n < 16; ++n)
            names.push_back("V" + std::to_string(n));
        EXPECT_EQ(FixedTexts(set.Get(), "channel_names"), names);
    }
    EXPECT_EQ(ReadCodes(f, "run_0001"), RampCodes(0, 300));
    EXPECT_EQ(ReadAll<std::int64_t>(f, "run_0001/aux/clock", H5T_NATIVE_INT64),
              (std::vector<std::int64_t>{299, StartNs + 300'000'000}));
    EXPECT_EQ(Dims(f, "run_0001/aux/events"), std::vector<hsize_t>{1});
    EXPECT_EQ(Dims(f, "run_0001/aux/summary_256"), (std::vector<hsize_t>{2, 2, 16}));
    EXPECT_EQ(Dims(f, "run_0001/aux/summary_65536"), (std::vector<hsize_t>{1, 2, 16}));
    EXPECT_EQ(IntegerAttribute(f, "run_0001/aux/summary_65536", "block_scans"), 65536);
    // Nothing the readers read lies in HDF5's global heap, which no checksum covers.
    EXPECT_THAT(VariableLengthTexts(f), ::testing::IsEmpty());
}

// A file of the layout before format_version 4, as the tests of its readers need it: texts of
// variable length, everything of a run in its group; a run added to it keeps that layout.
TEST_F(RecordingLayoutTest, anOldLayoutFileKeepsItsLayoutForEveryRun) {
    TempDir dir;
    const std::string path = dir.File("old.h5");
    for (int run = 0; run < 2; ++run) {
        TRecordingWriter writer(path, "old.h5", {.OldLayout = true});
        writer.BeginRun(Description(1000));
        writer.AppendScans(RampScans(0, 300));
        writer.AppendEvent(0, StartNs, "Started.");
        writer.Close();
    }
    const THid file = OpenForReading(path);
    const hid_t f = file.Get();
    EXPECT_EQ(IntegerAttribute(f, "/", "format_version"), 1);
    for (const std::string run : {"run_0001", "run_0002"}) {
        EXPECT_EQ(Dims(f, run + "/events"), std::vector<hsize_t>{1}) << run;
        EXPECT_EQ(Dims(f, run + "/channel"), std::vector<hsize_t>{16}) << run;
        EXPECT_EQ(H5Lexists(f, (run + "/aux").c_str(), H5P_DEFAULT), 0) << run;
    }
    EXPECT_THAT(VariableLengthTexts(f), ::testing::Contains("/ attribute format"));
    EXPECT_THAT(VariableLengthTexts(f), ::testing::Contains("/run_0002/channel"));
}

// The dimension scale attached to axis `axis` of `dataset`, by the name HDF5 gives it.
std::string ScaleOn(hid_t file, const std::string& dataset, unsigned axis) {
    // The result stays empty when no scale is attached to the axis, so a missing scale shows up in
    // the caller's comparison as an empty name.
    const THid set(H5Dopen2(file, dataset.c_str(), H5P_DEFAULT), dataset);
    std::string found;
    // HDF5 takes a plain C function pointer, to which a lambda converts only if it captures
    // nothing. The result therefore travels through the untyped data argument, which is the
    // address of found.
    const auto visit = [](hid_t, unsigned, hid_t scale, void* data) -> herr_t {
        std::array<char, 256> name{};
        H5Iget_name(scale, name.data(), name.size());
        *static_cast<std::string*>(data) = name.data();
        // A value other than zero ends the iteration, so the first scale on the axis is the one
        // reported.
        return 1;
    };
    H5DSiterate_scales(set.Get(), axis, nullptr, visit, &found);
    return found;
}

// What netCDF readers take: every axis of every dataset on a named dimension, the time scale's
// CF attributes, the channels' names, the events as plain variables. The readers themselves open
// real runs in the end-to-end tests.
TEST_F(RecordingLayoutTest, aRunIsANetCdfGroupWithTimeAndChannelDimensions) {
    TempDir dir;
    const std::string path = dir.File("netcdf.h5");
    {
        TRecordingWriter writer(path, "netcdf.h5");
        writer.BeginRun(Description(250));
        writer.AppendScans(RampScans(0, 300));
        writer.AppendClock(299, StartNs + 300'000'000);
        writer.AppendEvent(7, StartNs + 5, "Started at 9:55:03.020.");
        writer.Close();
    }
    const THid file = OpenForReading(path);
    const hid_t f = file.Get();
    EXPECT_EQ(TextAttribute(f, "/", "Conventions"), "CF-1.8");
    const std::string run = "/run_0001/";
    // The clock, events and summaries in the run's aux group, on dimensions of their own or on
    // channel, never on time.
    const struct {
        std::string Dataset;
        std::vector<std::string> Dimensions;
    } axes[] = {
        {"codes", {"time", "channel"}},
        {"time", {}},
        {"_nc4_non_coord_channel", {"channel", "channel_bytes"}},
        {"aux/clock", {"aux/clock_pair", "aux/clock_column"}},
        {"aux/events", {"aux/event"}},
        {"aux/event_scan", {"aux/event"}},
        {"aux/event_time", {"aux/event"}},
        {"aux/event_text", {"aux/event", "aux/event_text_bytes"}},
        {"aux/summary_256", {"aux/block_256", "aux/extreme", "channel"}},
        {"aux/summary_65536", {"aux/block_65536", "aux/extreme", "channel"}},
    };
    for (const auto& a : axes) {
        for (unsigned axis = 0; axis < a.Dimensions.size(); ++axis)
            EXPECT_EQ(ScaleOn(f, run + a.Dataset, axis), run + a.Dimensions[axis])
                << a.Dataset << " axis " << axis;
        if (a.Dimensions.empty()) {
            const THid set(H5Dopen2(f, (run + a.Dataset).c_str(), H5P_DEFAULT), a.Dataset);
            EXPECT_GT(H5DSis_scale(set.Get()), 0) << a.Dataset;
        }
    }

    const std::string time = run + "time";
    EXPECT_EQ(TextAttribute(f, time, "units"), "seconds since 2024-05-01T09:55:03.020001+02:00");
    EXPECT_EQ(DoubleAttribute(f, time, "scale_factor"), 1.0 / 250);
    EXPECT_EQ(TextAttribute(f, time, "calendar"), "standard");
    EXPECT_EQ(ReadAll<std::int64_t>(f, time, H5T_NATIVE_INT64), ScanIndexes(0, 300));
    EXPECT_EQ(TextAttribute(f, run + "codes", "units"), "V");

    // netCDF's characters, (16, 3): "V0", ..., "V15" padded with NULs.
    const THid character(H5Tcopy(H5T_C_S1), "character");
    const auto names = ReadAll<char>(f, run + "_nc4_non_coord_channel", character.Get());
    ASSERT_EQ(names.size(), 16u * 3);
    for (std::size_t n = 0; n < 16; ++n)
        EXPECT_EQ(std::string(names.data() + 3 * n, ::strnlen(names.data() + 3 * n, 3)),
                  "V" + std::to_string(n));

    EXPECT_EQ(ReadAll<std::int64_t>(f, run + "aux/event_scan", H5T_NATIVE_INT64),
              std::vector<std::int64_t>{7});
    EXPECT_EQ(ReadAll<std::int64_t>(f, run + "aux/event_time", H5T_NATIVE_INT64),
              std::vector<std::int64_t>{StartNs + 5});
    const auto text = ReadAll<char>(f, run + "aux/event_text", character.Get());
    ASSERT_EQ(text.size(), RecordingLayout::EventTextBytes);
    EXPECT_STREQ(text.data(), "Started at 9:55:03.020.");
}

// A scale that shrinks, as after a failed write, and grows again: HDF5 drops the chunks beyond
// the new extent and fills the rest of the last, which must not show as times.
TEST(ScanTimesTest, aScaleShrunkAndGrownAgainHoldsEveryIndex) {
    TempDir dir;
    const std::string path = dir.File("times.h5");
    QuietHdf5();
    {
        const THid file(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), path);
        TScanTimes times(TScanTimes::Create(file.Get(), "time"));
        // The lengths go past 65536, back to 100, up again further than before, then down to 65536
        // and one beyond it. After each growth the indexes that were dropped have to be written
        // anew, or HDF5's fill value would stand in their place.
        for (const std::uint64_t scans : {70000u, 100u, 140000u, 65536u, 65537u})
            times.Follow(scans);
    }
    // Only the last length, 65537, counts for the size, but the content carries the marks of each
    // step before it.
    const THid file = OpenForReading(path);
    EXPECT_EQ(ReadAll<std::int64_t>(file.Get(), "time", H5T_NATIVE_INT64), ScanIndexes(0, 65537));
}

// Each chunk of the time scale, made by hand, inflates to the shuffled indexes HDF5's filters
// would have stored: the zlib stream and its check, for chunk numbers whose bytes all differ.
TEST(ScanTimesTest, eachChunkInflatesToTheShuffledIndexes) {
    constexpr std::uint64_t scans = TScanTimes::ChunkScans;
    // The numbers make carries reach different bytes of the index. With chunks of 65536 scans the
    // last one, 2^47 - 1, ends at index 2^63 - 1, the largest that a signed 64-bit integer holds.
    for (const std::uint64_t chunk :
         {0ull, 1ull, 255ull, 256ull, 65535ull, 0x0123456789ull, (1ull << 47) - 1}) {
        const auto stored = ScanIndexChunk(chunk);
        std::vector<unsigned char> plain(scans * 8);
        uLongf length = plain.size();
        // Z_OK needs a complete stream, a matching Adler-32 checksum and a result that fits the
        // buffer. On return length is the number of bytes inflated, which must fill the buffer
        // exactly.
        ASSERT_EQ(uncompress(plain.data(), &length, stored.data(), stored.size()), Z_OK) << chunk;
        ASSERT_EQ(length, plain.size()) << chunk;
        for (std::uint64_t n = 0; n < scans; ++n) {
            const std::uint64_t value = chunk * scans + n;
            // The shuffle filter stores the lowest byte of each value first, then the second byte
            // of each, and so on, so byte b of value n is at b * scans + n. With 65536 scans a
            // chunk, value 2 of chunk 1 is 65538 or 0x10002: 2 at position 2, 0 at scans + 2 and 1
            // at 2 * scans + 2.
            for (std::uint64_t byte = 0; byte < 8; ++byte)
                ASSERT_EQ(plain[byte * scans + n], value >> (8 * byte) & 0xFF)
                    << chunk << " scan " << n << " byte " << byte;
        }
        // With 65536 indexes of 8 bytes a chunk is 512 KiB unpacked; below 8192 bytes it costs
        // less than an eighth of a byte a scan.
        EXPECT_LT(stored.size(), 8192u) << chunk;
    }
}

TEST_F(RecordingLayoutTest, eventsKeepTheirTextCutAtACharacter) {
    TempDir dir;
    const std::string path = dir.File("events.h5");
    // 255 bytes, then "é" would straddle the 256th byte.
    const std::string longLine = std::string(255, 'x') + "\xC3\xA9" + "tail";
    {
        TRecordingWriter writer(path, "events.h5");
        writer.BeginRun(Description());
        writer.AppendEvent(0, StartNs, "Logging to \"d\xC3\xA9j\xC3\xA0.h5\"\xE2\x80\xA6");
        writer.AppendEvent(5000, StartNs + 5, longLine);
        writer.Close();
    }
    {
        TRecordingReader reader(path, "events.h5");
        EXPECT_EQ(
            reader.ReadEvents(0),
            (std::vector<TEvent>{{0, StartNs, "Logging to \"d\xC3\xA9j\xC3\xA0.h5\"\xE2\x80\xA6"},
                                 {5000, StartNs + 5, std::string(255, 'x')}}));
    }
    // The compound's fields under the names a reader looks for.
    const THid file = OpenForReading(path);
    const THid events(H5Dopen2(file.Get(), "run_0001/aux/events", H5P_DEFAULT), "events");
    const THid type(H5Dget_type(events.Get()), "type");
    for (const char* field : {"scan_index", "unix_ns", "text"})
        EXPECT_GE(H5Tget_member_index(type.Get(), field), 0) << field;
}

// Appends of every size, across chunk boundaries, flushed anywhere: the codes come back exact,
// and rewriting the partial chunk at each flush does not grow the file.
TEST(RecordingWriterTest, theRampComesBackExactWhereverAppendsAndFlushesCut) {
    const std::size_t chunk = TRecordingWriter::ChunkScans;
    // The appends are chosen by where they end. "Around a chunk" stops one scan short of the first
    // boundary, reaches it, goes one past it, stops one short of the second and then steps across
    // it with 3 scans. "Picked codes" lands exactly on the second boundary, as 10 + chunk + 7 +
    // chunk - 17 = 2 * chunk.
    const struct {
        const char* Name;
        std::vector<std::size_t> Appends;
        bool FlushEach;
        bool Codes;
    } cases[] = {
        {"single scans", std::vector<std::size_t>(300, 1), true, false},
        {"around a chunk", {chunk - 1, 1, 1, chunk - 2, 3, chunk + 5}, true, false},
        {"several chunks at once", {3 * chunk + 17}, false, false},
        {"picked codes", {10, chunk, 7, chunk - 17, 4000}, true, true},
        {"a flush every 100", std::vector<std::size_t>(300, 100), true, false},
        {"past the time scale's chunk, flushed", {65535, 2, chunk}, true, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.File("ramp.h5");
        std::uint64_t total = 0;
        {
            TRecordingWriter writer(path, "ramp.h5");
            writer.BeginRun(Description());
            for (const std::size_t count : c.Appends) {
                // Scans and ready-made codes are two ways into the same dataset. Both ramps start
                // at total, so a scan lost, doubled or moved at a cut shifts the codes after it.
                if (c.Codes)
                    writer.AppendCodes(RampCodes(total, count));
                else
                    writer.AppendScans(RampScans(total, count));
                total += count;
                if (c.FlushEach)
                    writer.Flush();
            }
            // Asked before Close, so scans not yet flushed have to count too: the case with
            // several chunks at once never calls Flush.
            EXPECT_EQ(writer.Scans(), total) << c.Name;
            writer.Close();
        }
        const THid file = OpenForReading(path);
        EXPECT_EQ(ReadCodes(file.Get(), "run_0001"), RampCodes(0, total)) << c.Name;
        EXPECT_EQ(ReadAll<std::int64_t>(file.Get(), "run_0001/time", H5T_NATIVE_INT64),
                  ScanIndexes(0, total))
            << c.Name;
        // A rounded-up last chunk and a little metadata beyond 32 bytes a scan.
        const auto size = std::filesystem::file_size(path);
        // If each flush left a new copy of the partial chunk behind, the cases with 300 flushes
        // would go far beyond this limit, which leaves room for one chunk and 128 KiB.
        EXPECT_LT(size, (total + chunk) * 32 + 128 * 1024) << c.Name;
    }
}

// What a run costs on disk with everything beside the codes: a clock pair every 1000 scans, as
// drains at 1000 Hz take them, flushes, status lines.
TEST(RecordingWriterTest, aMillionScansTakeAtMost33BytesEach) {
    TempDir dir;
    const std::string path = dir.File("million.h5");
    constexpr std::uint64_t scans = 1'000'000;
    constexpr std::uint64_t step = 1000;
    {
        TRecordingWriter writer(path, "million.h5");
        writer.BeginRun(Description());
        writer.AppendEvent(0, StartNs, "Logging to \"million.h5\"\u2026");
        // The same thousand scans are appended again and again. Only the size matters here, and
        // codes stored without a filter take the same room whatever their values.
        const auto batch = RampScans(0, step);
        for (std::uint64_t done = 0; done < scans; done += step) {
            writer.AppendClock(static_cast<std::int64_t>(done), StartNs);
            writer.AppendScans(batch);
            // True at 0, 50000 and so on up to 950000, which makes 20 flushes, the first of them
            // after a single batch.
            if (done % (50 * step) == 0)
                writer.Flush();
        }
        writer.AppendEvent(scans, StartNs, "Stopped at 10:11:43.020.");
        writer.Close();
    }
    // The codes alone take 32 bytes a scan, so one million bytes remain for the rest. The 1000
    // clock pairs need 16 kB of that, and the fine summary 3907 rows of 64 bytes, about 250 kB.
    EXPECT_LE(std::filesystem::file_size(path), 33 * scans);
}

TEST(RecordingWriterTest, runsAreAppendedToARecording) {
    TempDir dir;
    const std::string path = dir.File("runs.h5");
    WriteRamp(path, 100);
    {
        TRecordingWriter writer(path, "runs.h5");
        // Rate and start differ from the first run's, so attributes written to the wrong run would
        // show.
        TRunDescription run = Description(200);
        run.StartTimeUnixNs = StartNs + 60'000'000'000;
        writer.BeginRun(run);
        EXPECT_EQ(writer.RunName(), "run_0002");
        // The ramp starts at 1000 so that the codes of the two runs differ from the first scan on.
        writer.AppendScans(RampScans(1000, 50));
        writer.Close();
    }
    const THid file = OpenForReading(path);
    EXPECT_EQ(ReadCodes(file.Get(), "run_0001"), RampCodes(0, 100));
    EXPECT_EQ(ReadCodes(file.Get(), "run_0002"), RampCodes(1000, 50));
    EXPECT_EQ(IntegerAttribute(file.Get(), "run_0002", "start_time_unix_ns"),
              StartNs + 60'000'000'000);
    EXPECT_EQ(DoubleAttribute(file.Get(), "run_0002", "scan_rate_hz"), 200.0);
}

// A writer without SWMR writes run after run into one open file, the runs after those the file
// held; each run as a writer of its own makes it: codes, times, summaries, clock and events.
TEST(RecordingWriterTest, aWriterWithoutSwmrWritesRunAfterRunAsWritersOfTheirOwnDo) {
    TempDir dir;
    const std::string many = dir.File("many.h5");
    const std::string single = dir.File("single.h5");
    WriteRamp(many, 100);
    WriteRamp(single, 100);
    const std::size_t lengths[] = {1, 70000, 300};
    const auto write = [&](TRecordingWriter& writer, std::size_t k) {
        TRunDescription run = Description(100.0 * static_cast<double>(k + 1));
        run.StartTimeUnixNs = StartNs + static_cast<std::int64_t>(k) * 1'000'000'000'000;
        writer.BeginRun(run);
        writer.AppendScans(RampScans(k, lengths[k]));
        writer.AppendClock(static_cast<std::int64_t>(lengths[k]) - 1, run.StartTimeUnixNs + 5);
        writer.AppendEvent(0, run.StartTimeUnixNs, "Started, run " + std::to_string(k));
    };
    {
        TRecordingWriter writer(many, "many.h5", {.Swmr = false});
        for (std::size_t k = 0; k < std::size(lengths); ++k) {
            write(writer, k);
            EXPECT_EQ(writer.RunName(), "run_000" + std::to_string(k + 2));
            writer.EndRun();
        }
        writer.Close();
    }
    for (std::size_t k = 0; k < std::size(lengths); ++k) {
        TRecordingWriter writer(single, "single.h5");
        write(writer, k);
        writer.Close();
    }
    {
        const TRecordingReader reader(many, "many.h5");
        ASSERT_EQ(reader.Runs().size(), 4u);
        EXPECT_EQ(reader.Runs()[3].Scans, 300u);
    }
    const THid a = OpenForReading(many);
    const THid b = OpenForReading(single);
    for (const std::string run : {"run_0002", "run_0003", "run_0004"}) {
        SCOPED_TRACE(run);
        std::vector<std::string> datasets = {"codes", "aux/clock", "aux/event_scan",
                                             "aux/event_time"};
        for (const std::uint64_t block : RecordingLayout::SummaryBlockScans)
            datasets.push_back("aux/" + RecordingLayout::SummaryName(block));
        for (const std::string& name : datasets)
            EXPECT_EQ(ReadAll<std::int64_t>(a.Get(), run + "/" + name, H5T_NATIVE_INT64),
                      ReadAll<std::int64_t>(b.Get(), run + "/" + name, H5T_NATIVE_INT64))
                << name;
        EXPECT_EQ(Dims(a.Get(), run + "/time").front(), Dims(b.Get(), run + "/codes").front());
        EXPECT_EQ(DoubleAttribute(a.Get(), run, "scan_rate_hz"),
                  DoubleAttribute(b.Get(), run, "scan_rate_hz"));
        EXPECT_EQ(IntegerAttribute(a.Get(), run, "start_time_unix_ns"),
                  IntegerAttribute(b.Get(), run, "start_time_unix_ns"));
    }
    EXPECT_EQ(ReadCodes(a.Get(), "run_0003"), RampCodes(1, 70000));
}

// Every summary row against the minimum and maximum of its block of codes, computed anew.
void ExpectSummariesMatchCodes(hid_t file, const std::string& what) {
    const auto codes = ReadCodes(file, "run_0001");
    const std::size_t scans = codes.size() / Channels;
    for (const std::uint64_t block : RecordingLayout::SummaryBlockScans) {
        const std::string name = "run_0001/aux/" + RecordingLayout::SummaryName(block);
        const auto rows = ReadAll<std::uint16_t>(file, name, H5T_NATIVE_UINT16);
        ASSERT_EQ(rows.size() / (2 * Channels), (scans + block - 1) / block) << what << block;
        for (std::size_t row = 0; row * block < scans; ++row) {
            for (std::size_t n = 0; n < Channels; ++n) {
                std::uint16_t low = 0xFFFF, high = 0;
                for (std::size_t s = row * block; s < std::min(scans, (row + 1) * block); ++s) {
                    low = std::min(low, codes[s * Channels + n]);
                    high = std::max(high, codes[s * Channels + n]);
                }
                ASSERT_EQ(rows[row * 2 * Channels + n], low) << what << block << " row " << row;
                ASSERT_EQ(rows[row * 2 * Channels + Channels + n], high)
                    << what << block << " row " << row;
            }
        }
    }
}

TEST(RecordingWriterTest, summariesAreTheMinimumAndMaximumOfEachBlock) {
    // The seed is fixed and the standard defines the sequence of mt19937, so a failure comes back
    // with the same codes.
    std::mt19937 random(7);
    const auto noise = [&](std::size_t scans) {
        std::vector<std::uint16_t> codes(scans * Channels);
        for (auto& code : codes)
            code = static_cast<std::uint16_t>(30000 + random() % 5000);
        return codes;
    };
    auto spike = noise(700);
    // The noise lies between 30000 and 34999, so these two codes must be extremes. Scans 300 and
    // 301 are both in the second block of 256, in neighbouring channels, one high and one low:
    // mixing up channels or extremes would show.
    spike[300 * Channels + 5] = 65535;
    spike[301 * Channels + 6] = 0;
    // The cuts of a case must add up to its scans. In the last one, 1 + 255 fills a fine block
    // exactly, the first six come to 39514, the seventh ends on the coarse block's boundary at
    // 65536, and 1 + 4463 leads on to 70000.
    const struct {
        const char* Name;
        std::vector<std::uint16_t> Codes;
        std::vector<std::size_t> Cuts;
        bool FlushEach;
    } cases[] = {
        {"a spike of one scan", spike, {700}, false},
        {"a ramp across a block boundary", RampCodes(200, 120), {56, 64}, true},
        {"fewer scans than a block", RampCodes(0, 100), {100}, false},
        {"past a coarse block, cut and flushed anywhere",
         noise(70000),
         {1, 255, 2, 9000, 256, 30000, 65536 - 39514, 1, 4463},
         true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.File("summary.h5");
        {
            TRecordingWriter writer(path, "summary.h5");
            writer.BeginRun(Description());
            std::size_t done = 0;
            for (const std::size_t cut : c.Cuts) {
                // Codes lie scan after scan with the channels side by side, so both offset and
                // length are multiplied by the number of channels and an append holds whole scans.
                writer.AppendCodes(std::span(c.Codes).subspan(done * Channels, cut * Channels));
                done += cut;
                if (c.FlushEach)
                    writer.Flush();
            }
            // Guards the table: cuts that do not cover the codes would leave part of the case
            // untested.
            ASSERT_EQ(done * Channels, c.Codes.size()) << c.Name;
            writer.Close();
        }
        const THid file = OpenForReading(path);
        ExpectSummariesMatchCodes(file.Get(), c.Name);
    }
}

TEST(RecordingWriterTest, aRecordingWithoutSummariesHasNone) {
    TempDir dir;
    const std::string path = dir.File("plain.h5");
    WriteRamp(path, 300, {.Summaries = false});
    const THid file = OpenForReading(path);
    EXPECT_EQ(H5Lexists(file.Get(), "run_0001/aux/summary_256", H5P_DEFAULT), 0);
    EXPECT_EQ(ReadCodes(file.Get(), "run_0001"), RampCodes(0, 300));
}

// A reader that opens the file as h5py does with swmr=True, while another process writes; the
// time scale is as long as codes at every flush.
TEST(RecordingWriterTest, aReaderInSwmrModeSeesTheRunGrowAtEachFlush) {
    TempDir dir;
    const std::string path = dir.File("live.h5");
    // The writer needs a process of its own, because HDF5 shares its state of an open file among
    // the openers within one process, and the reader would then see the growth without SWMR.
    TChild writerProcess([&](TChild& self) {
        TRecordingWriter writer(path, "live.h5");
        writer.BeginRun(Description());
        std::uint64_t total = 0;
        for (const std::size_t count : {1000u, 9000u, 5u}) {
            writer.AppendScans(RampScans(total, count));
            total += count;
            writer.Flush();
            self.Ready();
        }
        writer.Close();
    });
    ASSERT_TRUE(writerProcess.AwaitReady());
    // The file and both datasets are opened once, after the first flush, and stay open while the
    // run grows.
    const THid file = OpenForReading(path);
    const THid codes(H5Dopen2(file.Get(), "run_0001/codes", H5P_DEFAULT), "codes");
    const THid times(H5Dopen2(file.Get(), "run_0001/time", H5P_DEFAULT), "time");
    std::uint64_t total = 0;
    for (const std::size_t count : {1000u, 9000u, 5u}) {
        total += count;
        // An open dataset goes on using the extent it has cached. The refresh drops that and reads
        // the metadata again; without it the lengths below would stay at those of the first flush.
        Check(H5Drefresh(codes.Get()), "refresh");
        Check(H5Drefresh(times.Get()), "refresh");
        EXPECT_EQ(Dims(file.Get(), "run_0001/codes")[0], total);
        EXPECT_EQ(Dims(file.Get(), "run_0001/time"), std::vector<hsize_t>{total});
        EXPECT_EQ(ReadCodes(file.Get(), "run_0001"), RampCodes(0, total)) << total;
        writerProcess.Go();
        // The child reports once for each of its three flushes, and the first report was awaited
        // before the loop. After the third, at 1000 + 9000 + 5 = 10005 scans, no further one comes
        // to wait for.
        if (total < 10005) {
            ASSERT_TRUE(writerProcess.AwaitReady());
        }
    }
    EXPECT_EQ(writerProcess.Wait(), 0);
}

// A writer killed after a flush: the next run on the file repairs it, keeps every flushed scan
// and never shortens it.
TEST(RecordingWriterTest, aKilledWritersFlushedScansSurviveTheNextRun) {
    TempDir dir;
    const std::string path = dir.File("crash.h5");
    WriteRamp(path, 50);
    TChild writerProcess([&](TChild& self) {
        TRecordingWriter writer(path, "crash.h5");
        writer.BeginRun(Description());
        writer.AppendScans(RampScans(0, 10000));
        writer.Flush();
        // These 500 scans are appended but not flushed, so the kill may lose them, and the check
        // at the end expects only the 10000 before them.
        writer.AppendScans(RampScans(10000, 500));
        self.Ready();
    });
    ASSERT_TRUE(writerProcess.AwaitReady());
    // The kill gives the child no chance to run Close or a destructor, so the file keeps its mark
    // of being open for writing.
    writerProcess.Kill();
    const auto sizeBefore = std::filesystem::file_size(path);

    // Left open: readers are told how to repair it, and change nothing.
    try {
        TRecordingReader reader(path, "crash.h5");
        ADD_FAILURE() << "a reader opened a file left open";
    } catch (const ERecordingError& error) {
        EXPECT_EQ(error.Reason(), TReason::LeftOpen);
        EXPECT_THAT(error.Message(), ::testing::HasSubstr("h5clear -s --increment \"crash.h5\""));
    }
    {
        // Opening alone does the repair. The size is compared before BeginRun, whose new bytes
        // could otherwise hide that the file had been cut short.
        TRecordingWriter writer(path, "crash.h5");
        EXPECT_GE(std::filesystem::file_size(path), sizeBefore);
        writer.BeginRun(Description());
        // The killed writer's run keeps its number, so the new one is the third.
        EXPECT_EQ(writer.RunName(), "run_0003");
        writer.AppendScans(RampScans(0, 20));
        writer.Close();
    }
    const THid file = OpenForReading(path);
    EXPECT_EQ(ReadCodes(file.Get(), "run_0001"), RampCodes(0, 50));
    EXPECT_EQ(ReadCodes(file.Get(), "run_0002"), RampCodes(0, 10000));
    EXPECT_EQ(ReadCodes(file.Get(), "run_0003"), RampCodes(0, 20));
}

// A writer that died with the file open without SWMR mode (HDF5's mark: open for writing, not
// SWMR), as VESK does between creating a run and starting SWMR: the next run repairs it too.
TEST(RecordingWriterTest, aFileLeftOpenWithoutSwmrTakesTheNextRun) {
    TempDir dir;
    const std::string path = dir.File("plain.h5");
    WriteRamp(path, 50);
    TChild writerProcess([&](TChild& self) {
        QuietHdf5();
        const THid access = FileAccess(false);
        const THid file(H5Fopen(path.c_str(), H5F_ACC_RDWR, access.Get()), "opening");
        // The mark of an open file must have reached the disk before the kill, and the flush sees
        // to that.
        Check(H5Fflush(file.Get(), H5F_SCOPE_GLOBAL), "flushing");
        self.Ready();
    });
    ASSERT_TRUE(writerProcess.AwaitReady());
    writerProcess.Kill();
    {
        TRecordingWriter writer(path, "plain.h5");
        writer.BeginRun(Description());
        // The child opened the file without beginning a run, so the number after run_0001 is still
        // free.
        EXPECT_EQ(writer.RunName(), "run_0002");
        writer.AppendScans(RampScans(0, 20));
        writer.Close();
    }
    const THid file = OpenForReading(path);
    EXPECT_EQ(ReadCodes(file.Get(), "run_0001"), RampCodes(0, 50));
    EXPECT_EQ(ReadCodes(file.Get(), "run_0002"), RampCodes(0, 20));
}

// A run that cannot be begun (the file takes no more bytes): the writer holds no run, refuses
// scans, and closes as a writer whose flush failed does, with one failure and no crash.
TEST(RecordingWriterTest, aRunThatCannotBeginLeavesTheWriterWithoutARun) {
    TempDir dir;
    const std::string path = dir.File("full.h5");
    WriteRamp(path, 50);
    // Opened before the limit is set, so that opening succeeds and BeginRun is the first to run
    // into it.
    TRecordingWriter writer(path, "full.h5");
    // With the limit at the current size the file cannot grow by a single byte. A write beyond it
    // fails with EFBIG, whose text is the "File too large" expected in the message.
    FileSizeLimit limit(std::filesystem::file_size(path));
    if (!limit.Applied())
        GTEST_SKIP() << "RLIMIT_FSIZE cannot be set";
    try {
        writer.BeginRun(Description());
        ADD_FAILURE() << "the run began";
    } catch (const ERecordingError& error) {
        EXPECT_EQ(error.Reason(), TReason::WriteFailed);
        EXPECT_EQ(error.Message(), "Error writing log file \"full.h5\": File too large");
    }
    EXPECT_EQ(writer.RunName(), "");
    // A logic_error and not an ERecordingError: appending without a run is the caller's mistake,
    // not a failure of the file.
    EXPECT_THROW(writer.AppendScans(RampScans(0, 1)), std::logic_error);
    // Close may succeed or throw here, as nothing after it records a failure; if it throws, the
    // reason must be the failed write.
    try {
        writer.Close();
    } catch (const ERecordingError& error) {
        EXPECT_EQ(error.Reason(), TReason::WriteFailed);
    }
}

TEST(RecordingWriterTest, whatIsNotARecordingIsRefusedAndLeftAsItIs) {
    TempDir dir;
    const std::string csv = dir.File("renamed.h5");
    std::ofstream(csv) << "9:05:03.020,0.000\r\n";
    const std::string oldFormat = dir.File("other.h5");
    {
        // A valid HDF5 file with nothing in it, so being HDF5 is not enough to be taken for a
        // recording.
        const THid other(H5Fcreate(oldFormat.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT),
                         "other");
    }
    const std::string latestFormat = dir.File("latest.h5");
    {
        const THid access(H5Pcreate(H5P_FILE_ACCESS), "access");
        // This file uses the newest format the library knows and also has a "format" attribute, so
        // the value of that attribute is what sets it apart from a recording.
        H5Pset_libver_bounds(access.Get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
        const THid other(H5Fcreate(latestFormat.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access.Get()),
                         "latest");
        WriteAttribute(other.Get(), "format", "something else");
    }
    for (const auto& path : {csv, oldFormat, latestFormat}) {
        const std::string before = FileContents(path);
        const std::string name = std::filesystem::path(path).filename();
        const auto [reason, message] = Refusal(path, name);
        EXPECT_EQ(reason, TReason::NotARecording) << name;
        EXPECT_EQ(message, "The log file \"" + name +
                               "\" is not a VESK recording; nothing was written to it.");
        // Compared byte for byte, since merely opening an HDF5 file for writing can already change
        // it.
        EXPECT_EQ(FileContents(path), before) << name;
    }
    // An empty file, as `touch` leaves it, becomes a recording.
    const std::string empty = dir.File("empty.h5");
    // The braces matter: with parentheses this would declare a variable named empty instead of
    // creating a file.
    std::ofstream{empty};
    WriteRamp(empty, 10);
    const THid file = OpenForReading(empty);
    EXPECT_EQ(ReadCodes(file.Get(), "run_0001"), RampCodes(0, 10));
    // Opened and closed before a run began: a recording without runs.
    const std::string unused = dir.File("unused.h5");
    // The temporary lives until the end of the statement, so the file is closed and let go before
    // the reader opens it.
    TRecordingWriter(unused, "unused.h5").Close();
    EXPECT_TRUE(TRecordingReader(unused, "unused.h5").Runs().empty());
}

TEST(RecordingWriterTest, aRecordingHeldByAnotherOpenerIsInUse) {
    TempDir dir;
    const std::string path = dir.File("held.h5");
    WriteRamp(path, 10);
    const std::string inUse = "The log file \"held.h5\" is in use by another program.";
    {
        // Another VESK writer, which SWMR writing has let go of HDF5's lock.
        TRecordingWriter first(path, "held.h5");
        first.BeginRun(Description());
        // Both writers are in this process, so the hold on the file has to work between two
        // openers of one process. Traditional fcntl record locks would not do, as they belong to
        // the process as a whole.
        EXPECT_EQ(Refusal(path, "held.h5"),
                  std::make_pair(TReason::InUse,
                                 std::string("Another VESK run is logging to \"held.h5\".")));
    }
    // Another program that opened it with HDF5's file locks, as h5py does by default.
    TChild holder([&](TChild& self) {
        // The access properties are left at their defaults, and the file is opened for reading
        // only: a mere reader is enough to make the writer refuse.
        const THid access(H5Pcreate(H5P_FILE_ACCESS), "access");
        const THid file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, access.Get()), "open");
        self.Ready();
    });
    ASSERT_TRUE(holder.AwaitReady());
    const std::string before = FileContents(path);
    EXPECT_EQ(Refusal(path, "held.h5"), std::make_pair(TReason::InUse, inUse));
    EXPECT_EQ(FileContents(path), before);
}

// The file takes no more bytes for a while: the scans stay held, and once it takes them again
// they all arrive in order. If it never does, the file keeps every scan of the last flush.
TEST(RecordingWriterTest, aFailedWriteHoldsTheScansUntilTheFileTakesThem) {
    const std::size_t chunk = TRecordingWriter::ChunkScans;
    // Both outcomes begin alike and part after the failure: either the limit is lifted before
    // Close, or Close runs into it as well.
    for (const bool recovers : {true, false}) {
        TempDir dir;
        const std::string path = dir.File("full.h5");
        {
            TRecordingWriter writer(path, "full.h5");
            writer.BeginRun(Description());
            writer.AppendScans(RampScans(0, 100));
            // These 100 scans are what the file must still hold if it never takes another byte.
            writer.Flush();
            {
                // The 4096 spare bytes would hold at most 128 scans of 32 bytes, so writing may
                // get under way before it fails.
                FileSizeLimit limit(std::filesystem::file_size(path) + 4096);
                if (!limit.Applied())
                    GTEST_SKIP() << "RLIMIT_FSIZE cannot be set";
                // Either of the two calls may be the one that throws, depending on when the writer
                // first goes to the file.
                try {
                    writer.AppendScans(RampScans(100, 2 * chunk));
                    writer.Flush();
                    ADD_FAILURE() << "no write failed";
                } catch (const ERecordingError& error) {
                    EXPECT_EQ(error.Reason(), TReason::WriteFailed);
                    EXPECT_EQ(error.Message(),
                              "Error writing log file \"full.h5\": File too large");
                }
                // The whole failed append still counts as not in the file, even if some of its
                // bytes got there.
                EXPECT_EQ(writer.ScansNotInFile(), 2 * chunk);
                // Appending after a failure must not throw while the limit still holds; these 10
                // scans wait behind the others.
                writer.AppendScans(RampScans(100 + 2 * chunk, 10));
                if (!recovers) {
                    EXPECT_THROW(writer.Close(), ERecordingError);
                }
            }
            // The limit ended with the block above, so Close can now write what was held, which
            // brings the run to 100 + 2 * chunk + 10 scans.
            if (recovers)
                writer.Close();
        }
        if (recovers) {
            const THid file = OpenForReading(path);
            EXPECT_EQ(ReadCodes(file.Get(), "run_0001"), RampCodes(0, 110 + 2 * chunk));
            EXPECT_EQ(ReadAll<std::int64_t>(file.Get(), "run_0001/time", H5T_NATIVE_INT64),
                      ScanIndexes(0, 110 + 2 * chunk));
            ExpectSummariesMatchCodes(file.Get(), "after a full disk");
        } else {
            // The next run repairs what the failed close left and finds the flushed scans.
            WriteRamp(path, 1);
            const THid file = OpenForReading(path);
            const auto codes = ReadCodes(file.Get(), "run_0001");
            // The file may hold more than the 100 flushed scans, because part of the failed write
            // can have arrived. The number is therefore taken from the file, and whatever is there
            // must be the start of the ramp, with a time scale of the same length.
            ASSERT_GE(codes.size(), 100 * Channels);
            EXPECT_EQ(codes, RampCodes(0, codes.size() / Channels));
            EXPECT_EQ(Dims(file.Get(), "run_0001/time"),
                      std::vector<hsize_t>{codes.size() / Channels});
        }
    }
}

} // namespace
