#pragma once

#include <QColor>

class QPainter;
class QRect;

// The splash picture, drawn rather than loaded so the library needs no image
// files: a light paper ground, the title "Die Lesarie", a shelf of book spines
// and a quiet panel for the version lines. Laid out for the 296 x 330 window;
// below y = 176 only the pale panel and a rule lie under the labels.
void paintSplashPicture(QPainter& painter, const QRect& area);

// Text colour that reads well on the picture.
QColor splashTextColour();
