// The dialog's built-in pictures, drawn at run time so the program carries
// no image files.
#pragma once

#include <QIcon>
#include <QImage>

namespace frontends::qt {

inline constexpr int kBackgroundSize = 691;  // square
inline constexpr int kBannerWidth = 335;
inline constexpr int kBannerHeight = 41;

QImage MakeBackgroundImage();
QImage MakeBannerImage();
QIcon MakeApplicationIcon();

}  // namespace frontends::qt
