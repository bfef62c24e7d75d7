// A setup's channels in a recording, read back through HDF5's C API as any analysis tool would.
#include "ChannelSetup.h"
#include "RecordingFixture.h"
#include "RecordingReader.h"
#include "ScanRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

using namespace recording_test;

// The attribute's dataspace gives the element count, so the vector is sized before H5Aread fills
// it. The type argument is the layout wanted in memory, to which HDF5 converts what is stored. It
// must match T, because the read writes that many elements of it straight into the vector's
// storage.
template <class T> std::vector<T> ArrayAttribute(hid_t object, const char* name, hid_t type) {
    const THid attribute(H5Aopen(object, name, H5P_DEFAULT), name);
    const THid space(H5Aget_space(attribute.Get()), name);
    std::vector<T> values(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space.Get())));
    Check(H5Aread(attribute.Get(), type, values.data()), name);
    return values;
}

std::vector<std::string> TextsAttribute(hid_t object, const char* name) {
    return FixedTexts(object, name);
}

TEST(ChannelRecording, theCodesSayWhatEachColumnMeasures) {
    const SetupReading reading = ParseSetup(R"(
[channel.0]
name = "Inlet pressure"
unit = "bar"
points = [[1, 0], [5, 10]]
[channel.3]
name = "Level"
unit = "%"
loop = [4, 20]
shunt_ohms = 250
range = [0, 100]
[channel.7]
name = "Load"
unit = "kN"
gain = 2
offset = 1
enabled = false
)",
                                            "plant.toml");
    ASSERT_TRUE(reading.Setup) << reading.Error;
    const TempDir dir;
    const std::string path = dir.File("plant.h5");
    TRunDescription run = Description();
    // DescribedColumns keeps a column for every channel, the switched-off channel 7 among them,
    // which is why 16 names, units and numbers are expected below. The columns that leave such
    // channels out come from LoggedColumns.
    run.Channels = DescribedColumns(*reading.Setup);
    {
        TRecordingWriter writer(path, "plant.h5");
        writer.BeginRun(run);
        writer.AppendScans(RampScans(0, 300));
        writer.Close();
    }
    const THid file = OpenForReading(path);
    const THid codes(H5Dopen2(file.Get(), "run_0001/codes", H5P_DEFAULT), "codes");
    std::vector<std::string> names, units;
    // A channel without a table keeps the default name V and its number, with volts as its unit.
    // Only the three described channels are then overwritten.
    for (int n = 0; n < 16; ++n) {
        names.push_back("V" + std::to_string(n));
        units.push_back("V");
    }
    names[0] = "Inlet pressure";
    units[0] = "bar";
    names[3] = "Level";
    units[3] = "%";
    names[7] = "Load";
    units[7] = "kN";
    EXPECT_EQ(TextsAttribute(codes.Get(), "channel_names"), names);
    EXPECT_EQ(TextsAttribute(codes.Get(), "channel_units"), units);
    const auto numbers =
        ArrayAttribute<std::int64_t>(codes.Get(), "channel_numbers", H5T_NATIVE_INT64);
    ASSERT_EQ(numbers.size(), 16u);
    for (std::size_t n = 0; n < 16; ++n)
        EXPECT_EQ(numbers[n], static_cast<std::int64_t>(n));
    // A new file is of format_version 4, whatever columns it keeps.
    EXPECT_EQ(ReadIntegerAttribute(file.Get(), "format_version"), 4);
    // conversion and offset still give volts.
    EXPECT_EQ(ReadDoubleAttribute(codes.Get(), "conversion"), 10.0 / 65536);
    EXPECT_EQ(ReadDoubleAttribute(codes.Get(), "offset"), -5.0);

    // These arrays go from a code straight to the channel's quantity, with the volts step folded
    // in. For channel 0 the conversion is 2.5 * 10 / 65536 and the offset is -5 * 2.5 - 2.5 = -15,
    // so code 32768, which is 0 V, gives 12.5 - 15 = -2.5 bar.
    const auto conversion =
        ArrayAttribute<double>(codes.Get(), "channel_conversion", H5T_NATIVE_DOUBLE);
    const auto offset = ArrayAttribute<double>(codes.Get(), "channel_offset", H5T_NATIVE_DOUBLE);
    ASSERT_EQ(conversion.size(), 16u);
    ASSERT_EQ(offset.size(), 16u);
    // Against the quantities worked out from the volts: gains of powers of two and these offsets
    // keep every product exact, so the two ways agree to the bit.
    const std::vector<std::uint16_t> stored = ReadCodes(file.Get(), "run_0001");
    // Gain and offset per volt, worked out by hand from the setup. The points (1 V, 0) and (5 V,
    // 10) give 10 / 4 = 2.5 and -2.5. The loop's 4 and 20 mA across 250 ohms are 1 and 5 V, so 0
    // to 100 % gives 100 / 4 = 25 and -25. Channel 5 has no table and stays in volts.
    const std::map<std::size_t, std::pair<double, double>> scales = {
        {0, {2.5, -2.5}}, {3, {25.0, -25.0}}, {7, {2.0, 1.0}}, {5, {1.0, 0.0}}};
    // The stored codes run scan by scan, 16 to a scan, so k % 16 is the channel. The step of 37
    // shares no factor with 16, so any 16 samples in a row meet each channel once; a step of 32
    // would stay on channel 0.
    for (std::size_t k = 0; k < stored.size(); k += 37) {
        const std::size_t channel = k % 16;
        const auto scale = scales.find(channel);
        if (scale == scales.end())
            continue;
        const std::uint16_t code = stored[k];
        const double quantity = code * conversion[channel] + offset[channel];
        const double reference = SampleVolts(code) * scale->second.first + scale->second.second;
        EXPECT_NEAR(quantity, reference, 1e-12 * std::max(1.0, std::abs(reference))) << code;
        // Equality to the bit is asked only where the gain is a power of two, 2 and 1 here. The
        // gains of 2.5 and 25 may round differently on the two ways and are held to the tolerance
        // above.
        if (channel == 7 || channel == 5) {
            EXPECT_EQ(quantity, reference) << code;
        }
    }
}

// Without a setup the codes keep the attributes they always had, and no more.
TEST(ChannelRecording, aRunWithoutASetupAddsNoAttribute) {
    const TempDir dir;
    const std::string path = dir.File("plain.h5");
    WriteRamp(path, 10);
    const THid file = OpenForReading(path);
    const THid codes(H5Dopen2(file.Get(), "run_0001/codes", H5P_DEFAULT), "codes");
    EXPECT_FALSE(HasAttribute(codes.Get(), "channel_units"));
    EXPECT_FALSE(HasAttribute(codes.Get(), "channel_conversion"));
    EXPECT_EQ(TextsAttribute(codes.Get(), "channel_names").size(), 16u);
}

// Channels that are off leave no column: the codes keep the others in channel order, say which
// device channel each is, and a file of the layout before format_version 4 says it holds such a
// run. Scans handed in raw and as picked codes give the same run, read back at their channels'
// places, in either layout.
TEST(ChannelRecording, channelsThatAreOffLeaveNoColumn) {
    const SetupReading reading = ParseSetup(R"(
[channel.3]
name = "Level"
unit = "%"
gain = 2
[channel.7]
enabled = false
[channel.15]
enabled = false
)",
                                            "plant.toml");
    ASSERT_TRUE(reading.Setup) << reading.Error;
    // Two of the 16 channels are off, so 14 columns stay. From channel 8 on, a column's index is
    // one less than its channel's number, and the checks below have to keep the two apart.
    const std::vector<ChannelColumn> columns = LoggedColumns(*reading.Setup);
    ASSERT_EQ(columns.size(), 14u);
    const TempDir dir;
    for (const bool old : {false, true}) {
        const std::string path = dir.File(old ? "old.h5" : "plant.h5");
        SCOPED_TRACE(path);
        constexpr std::size_t Scans = 600;
        TRunDescription run = Description();
        run.Channels = columns;
        {
            // The first run gets whole scans of 16 channels, from which the writer itself has to
            // pick the 14 columns that the run describes.
            TRecordingWriter writer(path, "plant.h5", {.OldLayout = old});
            writer.BeginRun(run);
            writer.AppendScans(RampScans(0, Scans));
            writer.Close();
        }
        {
            // The second run gets the same scans already picked: 14 codes a scan, in the order of
            // the columns, scan after scan. Another order would put codes under the wrong channel.
            std::vector<std::uint16_t> picked;
            for (std::size_t scan = 0; scan < Scans; ++scan)
                for (const ChannelColumn& column : columns)
                    picked.push_back(RampCode(scan, static_cast<std::size_t>(column.Channel)));
            // Opening the same path again adds a second run to the file. No layout is asked for
            // here, yet the old file must still say format_version 2 afterwards, so the added run
            // follows the layout the file already has.
            TRecordingWriter writer(path, "plant.h5");
            writer.BeginRun(run);
            writer.AppendCodes(picked);
            writer.Close();
        }
        {
            const THid file = OpenForReading(path);
            EXPECT_EQ(ReadIntegerAttribute(file.Get(), "format_version"), old ? 2 : 4);
            EXPECT_EQ(Dims(file.Get(), "run_0001/codes"), (std::vector<hsize_t>{Scans, 14}));
            // 600 scans in blocks of 256 make 3 blocks, the last of them holding only 88 scans.
            EXPECT_EQ(Dims(file.Get(), old ? "run_0001/summary_256" : "run_0001/aux/summary_256"),
                      (std::vector<hsize_t>{3, 2, 14}));
            const THid codes(H5Dopen2(file.Get(), "run_0001/codes", H5P_DEFAULT), "codes");
            const auto numbers =
                ArrayAttribute<std::int64_t>(codes.Get(), "channel_numbers", H5T_NATIVE_INT64);
            EXPECT_EQ(numbers,
                      (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14}));
            if (!old) {
                EXPECT_EQ(TextsAttribute(codes.Get(), "channel_names").at(3), "Level");
            }
            EXPECT_EQ(
                ArrayAttribute<double>(codes.Get(), "channel_conversion", H5T_NATIVE_DOUBLE).size(),
                14u);
            EXPECT_EQ(Dims(file.Get(), "run_0001/channel"), (std::vector<hsize_t>{14}));
            EXPECT_EQ(Dims(file.Get(), "run_0001/quantity_gain"), (std::vector<hsize_t>{14}));
        }

        TRecordingReader reader(path, "plant.h5");
        ASSERT_EQ(reader.Runs().size(), 2u);
        for (std::size_t r = 0; r < 2; ++r) {
            const TRunInfo& info = reader.Runs()[r];
            EXPECT_EQ(info.ChannelNumbers,
                      (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14}));
            // Columns are indexed by their place in the file, not by channel: with channel 7 gone,
            // index 7 is channel 8. HasChannel, in contrast, takes the device's channel number.
            ASSERT_EQ(info.Columns.size(), 14u) << info.ColumnsProblem;
            EXPECT_EQ(info.Columns[3].Name, "Level");
            EXPECT_EQ(info.Columns[7].Name, "V8");
            // Level's quantity = volts × 2.
            EXPECT_EQ(info.Columns[3].Conversion, 2 * 10.0 / 65536);
            EXPECT_EQ(info.Columns[3].Offset, -10.0);
            EXPECT_FALSE(HasChannel(info, 7));
            EXPECT_TRUE(HasChannel(info, 8));

            // The reader hands back all 16 places a scan whatever the file keeps, so the buffer is
            // sized by Channels and not by the 14 columns. The places of channels 7 and 15 must
            // read 0, in the codes as in the summary.
            std::vector<std::uint16_t> read(Scans * Channels);
            reader.ReadCodes(r, 0, read);
            std::vector<TSummaryBlock> blocks(reader.SummaryBlocks(r, 0));
            ASSERT_EQ(blocks.size(), 3u);
            reader.ReadSummary(r, 0, 0, blocks);
            for (std::size_t channel = 0; channel < Channels; ++channel) {
                const bool kept = channel != 7 && channel != 15;
                SCOPED_TRACE("run " + std::to_string(r) + " channel " + std::to_string(channel));
                for (std::size_t scan = 0; scan < Scans; ++scan)
                    ASSERT_EQ(read[scan * Channels + channel], kept ? RampCode(scan, channel) : 0);
                for (std::size_t block = 0; block < blocks.size(); ++block) {
                    // The extremes start at the opposite ends of the code range, so a block's
                    // first scan replaces both. The inner loop stops at Scans, as the last block
                    // ends at scan 599 and not at 767.
                    std::uint16_t least = 0xFFFF, greatest = 0;
                    for (std::size_t scan = block * 256; scan < std::min(Scans, block * 256 + 256);
                         ++scan) {
                        least = std::min(least, RampCode(scan, channel));
                        greatest = std::max(greatest, RampCode(scan, channel));
                    }
                    EXPECT_EQ(blocks[block].Min[channel], kept ? least : 0);
                    EXPECT_EQ(blocks[block].Max[channel], kept ? greatest : 0);
                }
            }
        }
    }
}

} // namespace
