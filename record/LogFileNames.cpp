/*
 * Builds names purely as text, without touching the disk: a number or device tag goes between stem
 * and extension, the directory stays, and a suffix test tells recordings from CSV logs.
 */
#include "LogFileNames.h"

#include "Convert.h"

#include <algorithm>
#include <filesystem>

std::string SplitFileName(std::string_view first, std::int64_t number) {
    if (number <= 1)
        return std::string(first);
    std::filesystem::path name{std::string(first)};
    // A name that ends in "/" names no file; the number then goes at the end as well.
    if (!name.has_filename())
        return std::string(first) + "_" + ZeroPadded(number, 4);
    const std::string extension = name.extension().string();
    // Only the last extension counts: number 2 turns "a.b.csv" into "a.b_0002.csv", and ".csv",
    // which is all stem, into ".csv_0002".
    name.replace_filename(name.stem().string() + "_" + ZeroPadded(number, 4) + extension);
    return name.string();
}

std::string DeviceFileName(std::string_view fileName, std::int32_t index) {
    const std::string tag = "_D" + std::to_string(index);
    std::filesystem::path name{std::string(fileName)};
    if (!name.has_filename())
        return std::string(fileName) + tag;
    const std::string extension = name.extension().string();
    name.replace_filename(name.stem().string() + tag + extension);
    return name.string();
}

bool IsRecordingFileName(std::string_view name) {
    const auto endsWith = [name](std::string_view suffix) {
        // For a shorter name the unsigned subtraction below would wrap and substr would throw.
        if (name.size() < suffix.size())
            return false;
        const std::string_view tail = name.substr(name.size() - suffix.size());
        return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
            // Only the name's ASCII letters are lowered, so a suffix must be given in lower case.
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        });
    };
    return endsWith(".h5") || endsWith(".hdf5");
}
