#pragma once

#include "ColorModel.h"

#include <string>
#include <vector>

// The models by name, with one line each, the form of their map and the
// options they take: the one table the command line, the library and Python
// check options against.
struct ModelInfo {
    const char* name;
    ColorModel::MapForm form;
    const char* description;
    bool refinable;        // the map may be refined in CIEDE2000 (FitOptions::refine)
    bool whitePreserving;  // the white patch may be held exactly (FitOptions::preserveWhite)
};
const std::vector<ModelInfo>& KnownModels();
// The model called `name`; nullptr when there is none.
const ModelInfo* FindModel(const std::string& name);
// Whether the model called `name` takes these options: false with `error`
// ("unknown model ...", or what the model does not take) otherwise. A
// refinement asked of a model that is not refinable is refused only when
// `refineAsked` says it was asked for rather than left at its default.
bool CheckModelOptions(const std::string& name, bool refineAsked, bool preserveWhite, std::string& error);
