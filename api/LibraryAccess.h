#pragma once

#include "Processor.h"
#include "velvane/OutputSpace.h"
#include "velvane/Transform.h"

#include <memory>

namespace velvane {

// The prepared steps behind the public transforms, for the program's own
// writers (the text and TIFF sinks run them through their own row loop).
struct LibraryAccess {
    static const std::shared_ptr<const Pipeline>& Steps(const Transform& t) { return t.pipeline_; }
    static const std::shared_ptr<const Pipeline>& Steps(const RgbTransform& t) { return t.pipeline_; }
};

}  // namespace velvane
