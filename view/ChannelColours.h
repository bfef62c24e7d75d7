// The sixteen channels' colours, shared by every chart of channels, and the text colours that
// stay readable on a given background.
#pragma once

#include <QColor>
#include <QString>

inline constexpr int ChartChannels = 16;

// The colour of channel n's line, in legend order.
QColor ChannelColour(int channel);
// The colour of the k-th calculated channel's line: the same colours from the other end, drawn
// thicker, so that the first calculated channels stand apart from the first measured ones.
QColor CalculatedColour(int calc);
inline constexpr int CalculatedPenWidth = 2;
// "V0" … "V15".
QString ChannelName(int channel);

// WCAG 2 contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);
// Text readable on `background`: `colour` itself when its contrast reaches 4.5:1, otherwise the
// shade of it, towards black on a light background or white on a dark one, that just reaches it.
QColor TextColourOn(const QColor& colour, const QColor& background);
