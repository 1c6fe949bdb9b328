#pragma once

#include "CalibrationRecord.h"
#include "ChartReference.h"
#include "Processor.h"
#include "velvane/Calibration.h"
#include "velvane/OutputSpace.h"
#include "velvane/Reference.h"
#include "velvane/Transform.h"

#include <memory>
#include <utility>

namespace velvane {

// What the public values hold, for api/ and the folders above it (export/,
// measure/, report/, the program): the calibration record, the reference
// data, and the prepared steps behind the transforms (which the program's
// text and TIFF writers run through their own sinks). The public headers name
// none of these types, and the folders below api/ never see a public value.
struct LibraryAccess {
    static const ::CalibrationRecord& Record(const Calibration& c) { return *c.record_; }
    static Calibration Make(std::shared_ptr<const ::CalibrationRecord> record) { return Calibration(std::move(record)); }
    static const ::ChartTarget& Data(const Reference& r) { return *r.data_; }
    static const std::shared_ptr<const Pipeline>& Steps(const Transform& t) { return t.pipeline_; }
    static const std::shared_ptr<const Pipeline>& Steps(const RgbTransform& t) { return t.pipeline_; }
};

}  // namespace velvane
