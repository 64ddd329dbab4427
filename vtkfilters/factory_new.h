// The New of the program's VTK classes: VTK's object factory is asked first, and what it
// makes for the class name is taken only when it is one of ours (the factory knows classes
// by name only, and several of ours bear the names of VTK's own classes).
#pragma once

#include <vtkObject.h>
#include <vtkObjectFactory.h>

namespace kvtk {

// make() builds our own T (called from T::New, where its constructor is reachable).
template <class T, class Make>
T* newThroughFactory(const char* className, Make make) {
  if (vtkObject* made = vtkObjectFactory::CreateInstance(className, false)) {
    if (auto* mine = dynamic_cast<T*>(made)) return mine;
    made->Delete();
  }
  T* result = make();
  result->InitializeObjectBase();
  return result;
}

}  // namespace kvtk
