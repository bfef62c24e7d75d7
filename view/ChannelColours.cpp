#include "ChannelColours.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Kelly's 22 colours of maximum contrast (K. L. Kelly, 1965) in his order, which puts the most
// distinct first. Left out: white, the chart's background, and five that as thin lines pass for
// one before them: greenish yellow (yellow), violet (purple), orange yellow (orange), yellowish
// brown (reddish brown) and olive green (black).
constexpr std::array<QRgb, ChartChannels> KellyColours{
    0x222222, // black
    0xF3C300, // yellow
    0x875692, // purple
    0xF38400, // orange
    0xA1CAF1, // light blue
    0xBE0032, // red
    0xC2B280, // buff
    0x848482, // grey
    0x008856, // green
    0xE68FAC, // purplish pink
    0x0067A5, // blue
    0xF99379, // yellowish pink
    0xB3446C, // purplish red
    0x882D17, // reddish brown
    0x8DB600, // yellow green
    0xE25822, // reddish orange
};

constexpr double ReadableContrast = 4.5;

double Linear(double srgb) {
    return srgb <= 0.04045 ? srgb / 12.92 : std::pow((srgb + 0.055) / 1.055, 2.4);
}

int Srgb(double linear) {
    const double v =
        linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return std::clamp(static_cast<int>(std::lround(v * 255)), 0, 255);
}

double Luminance(const QColor& c) {
    return 0.2126 * Linear(c.redF()) + 0.7152 * Linear(c.greenF()) + 0.0722 * Linear(c.blueF());
}

// `colour` mixed with `towards` (black or white) in linear light; t = 0 keeps it.
QColor Mixed(const QColor& colour, double towards, double t) {
    const auto mix = [&](double srgb) { return Srgb(Linear(srgb) * (1 - t) + towards * t); };
    return QColor(mix(colour.redF()), mix(colour.greenF()), mix(colour.blueF()));
}

} // namespace

QColor ChannelColour(int channel) {
    return QColor(KellyColours.at(static_cast<std::size_t>(channel)));
}

QColor CalculatedColour(int calc) {
    return QColor(KellyColours[static_cast<std::size_t>(ChartChannels - 1 - calc % ChartChannels)]);
}

QString ChannelName(int channel) {
    return QStringLiteral("V%1").arg(channel);
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor TextColourOn(const QColor& colour, const QColor& background) {
    if (ContrastRatio(colour, background) >= ReadableContrast)
        return colour;
    // Black reaches 4.5:1 on any background lighter than this, white on any darker one.
    const double towards = Luminance(background) > 0.18 ? 0.0 : 1.0;
    double low = 0;
    double high = 1;
    for (int step = 0; step < 20; ++step) {
        const double t = (low + high) / 2;
        (ContrastRatio(Mixed(colour, towards, t), background) >= ReadableContrast ? high : low) = t;
    }
    return Mixed(colour, towards, high);
}
