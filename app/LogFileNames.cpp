#include "LogFileNames.h"

#include "Convert.h"

#include <filesystem>

std::string SplitFileName(std::string_view first, std::int64_t number) {
    if (number <= 1)
        return std::string(first);
    std::filesystem::path name{std::string(first)};
    // A name that ends in "/" names no file; the number then goes at the end as well.
    if (!name.has_filename())
        return std::string(first) + "_" + ZeroPadded(number, 4);
    const std::string extension = name.extension().string();
    name.replace_filename(name.stem().string() + "_" + ZeroPadded(number, 4) + extension);
    return name.string();
}
