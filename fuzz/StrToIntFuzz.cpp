// The strict text-to-integer conversion against the model: the same verdict and value for any
// text, the conversion error naming the text as given, and decimal text that reads back.
#include "IntegerModel.h"

#include "Convert.h"
#include "Exceptions.h"

#include <cstdlib>
#include <string>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto expected = model::TryStrToInt(text);
    Check(TryStrToInt(text) == expected);
    try {
        const std::int32_t value = StrToInt(text);
        Check(expected && value == *expected);
    } catch (const EConvertError& error) {
        Check(!expected);
        Check(error.Message() == "'" + text + "' is not a valid integer value");
    }
    if (expected) {
        const std::string decimal = IntToStr(*expected);
        Check(TryStrToInt(decimal) == expected);
        Check(decimal == std::to_string(*expected));
    }
    return 0;
}
