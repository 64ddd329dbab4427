// The view's side of "the model announces, the view pulls": once per frame, before
// drawing, the view takes the model's change marks (core/model_changes.h), uploads what
// changed into the buffer objects and sets its switches (colours shown or hidden, border
// lines shown). Also the view's part of the scene resets and File > Reload's camera.
#pragma once

// Takes the pending marks and acts on them; the frame calls it before drawing, and tests
// call it to see what the next frame would show. Returns the marks it took.
unsigned applyModelChanges();

// Registers the view's scene listener and its up-calls (camera kept across a reload) with
// the core; app/connect.cpp calls it.
void connectViewToModel();
