#pragma once
// Labels whose "autoSize" property is true take the size of their text, keeping their top-left
// corner; a word-wrapping one keeps its width (widened to its longest word) and fits its height.
// The layouts give every other control its size in pixels.

class QWidget;

namespace varnok {

void FitLabelsToText(QWidget& root);

}  // namespace varnok
