#include "velvane/White.h"

#include "Adaptation.h"

namespace velvane {

Status WhiteByName(const std::string& name, double white[3])
{
    std::string error;
    if (!ParseWhite(name, white, error)) {
        return Status::Failure(error);
    }
    return Status();
}

}  // namespace velvane
