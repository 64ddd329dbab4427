// The four rows of Rendering > Register: landmark or ICP registration of the model's two
// parts, moving the Source part onto the Target part or the Target part onto the Source.
#pragma once

class Fl_Widget;

void landmarkSourceToTargetCb(Fl_Widget* widget, void* data);
void landmarkTargetToSourceCb(Fl_Widget* widget, void* data);
void icpSourceToTargetCb(Fl_Widget* widget, void* data);
void icpTargetToSourceCb(Fl_Widget* widget, void* data);
