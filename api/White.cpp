#include "velvane/White.h"

#include "Adaptation.h"
#include "Whites.h"

namespace velvane {

// The public classic white and the library's own (core/colour/Whites.h) are
// written out twice, since nothing below api/ sees the public headers: the
// build stops when they part.
static_assert(kClassicWhite[0] == ::kWhiteClassic[0] && kClassicWhite[1] == ::kWhiteClassic[1] &&
                  kClassicWhite[2] == ::kWhiteClassic[2],
              "velvane::kClassicWhite and core/colour/Whites.h's classic white differ");

Status WhiteByName(const std::string& name, double white[3])
{
    std::string error;
    if (!ParseWhite(name, white, error)) {
        return Status::Failure(error);
    }
    return Status();
}

}  // namespace velvane
