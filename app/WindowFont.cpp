/*
 * Works out the window font's size in whole points, then in pixels, and sets it with the face on a
 * QFont. The two roundings treat halves differently, so one cannot replace the other.
 */
#include "WindowFont.h"

#include <QFont>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// n / d rounded to the nearest integer, halves to the even neighbour; d > 0.
std::int64_t DivRoundHalfEven(std::int64_t n, std::int64_t d) {
    std::int64_t q = n / d;
    std::int64_t r = n % d;
    // Division truncates toward zero; this makes it a floor, so the remainder is never negative:
    // -30 / 4 gives -7 rest -2, then -8 rest 2, a half that stays at the even -8.
    if (r < 0) {
        --q;
        r += d;
    }
    if (2 * r > d || (2 * r == d && q % 2 != 0))
        ++q;
    return q;
}

} // namespace

std::int64_t MulDivRound(std::int64_t a, std::int64_t b, std::int64_t c) {
    const std::int64_t n = a * b;
    // Rounds the magnitude and puts the sign back: 5 / 2 gives (10 + 2) / 4 = 3, and -5 / 2 gives
    // -3.
    const std::int64_t magnitude = (2 * (n < 0 ? -n : n) + c) / (2 * c);
    return n < 0 ? -magnitude : magnitude;
}

std::int32_t SystemFontPointSize(const std::optional<MessageFont>& message, int presentPixelHeight,
                                 int pixelsPerInch) {
    // The sign flips: a height of -12 gives 9 points, which at 96 pixels per inch become 12 pixels
    // again.
    if (message)
        return static_cast<std::int32_t>(DivRoundHalfEven(-3 * std::int64_t{message->Height}, 4));
    return static_cast<std::int32_t>(
        std::abs(MulDivRound(presentPixelHeight, 72, std::max(pixelsPerInch, 1))));
}

std::int32_t ControlPixelHeight(std::int32_t pointSize, int pixelsPerInch) {
    return static_cast<std::int32_t>(MulDivRound(pointSize, pixelsPerInch, 72));
}

void SetToSystemFont(QFont& font) {
    const int pixelsPerInch = ScreenPixelsPerInch();
    const std::optional<MessageFont> message = GetMessageFont();
    // pixelSize is -1 for a font set in points, whose size is then converted.
    const int presentPixels =
        font.pixelSize() > 0
            ? font.pixelSize()
            : static_cast<int>(MulDivRound(std::lround(font.pointSizeF()), pixelsPerInch, 72));
    const std::int32_t pointSize = SystemFontPointSize(message, presentPixels, pixelsPerInch);
    if (message) {
        // An empty face leaves the font's family as it was.
        const std::string face = message->Face.substr(0, message->Face.find('\0')).substr(0, 32);
        if (!face.empty())
            font.setFamily(QString::fromStdString(face));
    } else {
        font.setFamily(QStringLiteral("Tahoma"));
    }
    // Qt knows no cell height: a negative size is shown at its magnitude.
    const int pixels = std::abs(ControlPixelHeight(pointSize, pixelsPerInch));
    // Qt takes only pixel sizes above zero; otherwise the font keeps its size.
    if (pixels > 0)
        font.setPixelSize(pixels);
}
