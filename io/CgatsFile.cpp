#include "CgatsFile.h"

#include <lcms2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

int CgatsTable::Field(const std::string& name) const
{
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const std::string* CgatsTable::Property(const std::string& name) const
{
    for (const auto& p : properties) {
        if (p.first == name) {
            return &p.second;
        }
    }
    return nullptr;
}

namespace {

// Little CMS reports through its context's handler; the first message is
// the one that says what is wrong.
void KeepFirstMessage(cmsContext context, cmsUInt32Number, const char* text)
{
    auto* message = static_cast<std::string*>(cmsGetContextUserData(context));
    if (message && message->empty() && text) {
        *message = text;
    }
}

struct ContextDeleter {
    void operator()(cmsContext c) const { cmsDeleteContext(c); }
};
struct HandleDeleter {
    void operator()(void* h) const { cmsIT8Free(h); }
};

}  // namespace

bool ReadCgatsFile(const std::string& path, CgatsTable& out, std::string& error)
{
    // Opened here first, for the system's own reason when it cannot be.
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
    } else {
        error = std::strerror(errno);
        return false;
    }
    std::string message;
    std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDeleter> context(cmsCreateContext(nullptr, &message));
    if (!context) {
        error = "out of memory";
        return false;
    }
    cmsSetLogErrorHandlerTHR(context.get(), KeepFirstMessage);
    std::unique_ptr<void, HandleDeleter> it8(cmsIT8LoadFromFile(context.get(), path.c_str()));
    if (!it8) {
        // The parser's messages start with the file's name: the caller adds it.
        if (message.compare(0, path.size() + 2, path + ": ") == 0) {
            message.erase(0, path.size() + 2);
        }
        error = "not CGATS text" + (message.empty() ? std::string() : ": " + message);
        return false;
    }
    CgatsTable t;
    if (const char* sheet = cmsIT8GetSheetType(it8.get())) {
        t.sheetType = sheet;
    }
    char** names = nullptr;
    const cmsUInt32Number propertyCount = cmsIT8EnumProperties(it8.get(), &names);
    for (cmsUInt32Number i = 0; i < propertyCount; ++i) {
        const char* value = cmsIT8GetProperty(it8.get(), names[i]);
        t.properties.emplace_back(names[i], value ? value : "");
    }
    const int fieldCount = cmsIT8EnumDataFormat(it8.get(), &names);
    for (int i = 0; i < fieldCount; ++i) {
        t.fields.emplace_back(names[i] ? names[i] : "");
    }
    const double sets = cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_SETS");
    if (fieldCount <= 0 || !(sets >= 0.0 && sets <= 1e6)) {
        error = "not CGATS text: no data table";
        return false;
    }
    for (int r = 0; r < static_cast<int>(sets); ++r) {
        std::vector<std::string> row;
        for (int f = 0; f < fieldCount; ++f) {
            const char* cell = cmsIT8GetDataRowCol(it8.get(), r, f);
            row.emplace_back(cell ? cell : "");
        }
        t.rows.push_back(std::move(row));
    }
    out = std::move(t);
    return true;
}
