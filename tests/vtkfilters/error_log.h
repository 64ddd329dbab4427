// Collects the texts an object sends to its error observers (VTK's error-macro form).
#pragma once

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkNew.h>
#include <vtkObject.h>

#include <string>
#include <vector>

struct ErrorLog {
  std::vector<std::string> texts;
  vtkNew<vtkCallbackCommand> cb;
  explicit ErrorLog(vtkObject* o, unsigned long event = vtkCommand::ErrorEvent) {
    cb->SetClientData(this);
    cb->SetCallback([](vtkObject*, unsigned long, void* self, void* text) {
      static_cast<ErrorLog*>(self)->texts.push_back(static_cast<const char*>(text));
    });
    o->AddObserver(event, cb);
  }
};
