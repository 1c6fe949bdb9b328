/*
 * Holds the fixed table of models in one function-local static vector, which FindModel searches by
 * exact name. CheckModelOptions looks a name up there and refuses the options that the entry's two
 * flags forbid.
 */
#include "ModelTable.h"

bool CheckModelOptions(const std::string& name, bool refineAsked, bool preserveWhite, std::string& error)
{
    const ModelInfo* m = FindModel(name);
    if (!m) {
        error = "unknown model \"" + name + "\"";
        return false;
    }
    // Classic has both flags false, so it takes neither option; a refinement left at its default
    // (refineAsked false) is never refused here.
    if ((refineAsked && !m->refinable) || (preserveWhite && !m->whitePreserving)) {
        error = "the " + name +
                " model is fitted by least squares as it is: a CIEDE2000 refinement and a preserved white are "
                "for the other models";
        return false;
    }
    return true;
}

const std::vector<ModelInfo>& KnownModels()
{
    // Built once on the first call, so the returned reference and the pointers FindModel hands out
    // stay valid for the rest of the program.
    static const std::vector<ModelInfo> models = {
        {"classic", ColorModel::MapForm::kAffine,
         "the classic run's fit: cubic tone curves to fixed targets, affine map to XYZ", false, false},
        {"reflectance", ColorModel::MapForm::kAffine,
         "cubic tone curves to the neutrals' reflectance (Y / 100), affine map to XYZ", true, true},
        {"root-polynomial", ColorModel::MapForm::kRootPolynomial,
         "tone curves as reflectance, then b, g, r, sqrt(bg), sqrt(gr), sqrt(br) to XYZ", true, true},
        {"auto", ColorModel::MapForm::kAffine,
         "reflectance or root-polynomial, with cubic or log-cubic tone curves: the candidate "
         "with the lowest leave-one-out error on the chart (the default)",
         true, true},
    };
    return models;
}

const ModelInfo* FindModel(const std::string& name)
{
    for (const ModelInfo& m : KnownModels()) {
        if (name == m.name) {
            return &m;
        }
    }
    return nullptr;
}
