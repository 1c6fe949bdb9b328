#include "velvane/White.h"

#include "Adaptation.h"

namespace velvane {

bool WhiteByName(const std::string& name, double white[3], std::string& error)
{
    return ParseWhite(name, white, error);
}

}  // namespace velvane
