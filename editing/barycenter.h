// Compute Barycenter: moves the model so that the centroid of its vertices lies at the
// origin. Reads and writes gVertices and the model bounds; marks the positions changed.
#pragma once

class Fl_Widget;
void computeBarycenterCb(Fl_Widget* widget, void* data);
