#pragma once
// The front-panel face of the slider, list and text controls: a box bound to the control with the
// title label and the widgets chosen by the control's "Appearance", each bound to the control's own
// parameter (skinned bitmap controls through a mapper, window-backed ones directly).
//
// Slider appearances: 0 plain slider, 1 vertical, 2 horizontal, 3 knob, 4 button, 5 button that
// toggles, 6 plain button, 7 small knob, 8 small button, 9 small button that toggles, followed by a
// value readout unless "Show Readout" is off; anything else shows no widget. List appearances:
// 0 drop-down list, 1 LED stack, 2 labelled LED stack, 3 selector, 4 button stack, 5 rotary switch
// with labels, 6 rotary switch alone, 7 up/down select. A text entry shows an edit box, with a
// browse button when its output carries a file name.
//
// GUI thread only.

#include "editors/control.h"

#include <vector>

namespace kv {

class CVisualOb;

// Where the labels and their leader lines of a rotary switch go, around a knob centred on (0, 0).
// Items run down the right side; with two columns the second half runs up the left side.
struct rotary_switch_layout {
    struct item {
        float x = 0, y = 0;                   // label anchor
        float xi = 0, yi = 0, xo = 0, yo = 0; // the ray from the knob
        bool elbow = false;                   // the line bends at the label's height
    };
    int columns = 1;
    int per_column = 0; // K
    float radius = 35.0f;
    float label_height = 0; // H after spreading the labels
    float half = 0;
    float start = 0; // radians
    float step = 0;  // radians
    std::vector<item> items;
};

// n items, style character height h, knob width w (the rays start at 0.4 w).
rotary_switch_layout layout_rotary_switch(int n, float h, int w);

// Installs the panels' builder for panel controls (editors/control.h) once; the program calls it at
// start-up.
void install_control_widgets();

} // namespace kv
