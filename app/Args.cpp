/*
 * Scans a subcommand's arguments in one pass and gives the helpers every subcommand shares. A
 * caller loops on Args::NextOption and takes an option's value with Value, OnceValue or TakeValue
 * before calling NextOption again, since NextOption clears the pending value; positional arguments
 * pile up meanwhile. The set of seen names enforces the once-rule, and CommonOption adds -q and
 * --max-megapixels on the same scanner.
 */
#include "Args.h"

#include "FormatText.h"

#include "Commands.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// Reads "--max-megapixels N": N a plain non-negative number (0: no limit of
// the program's own).
bool ParseMegapixels(const std::string& text, int64_t& pixels)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    // strtod alone would take leading blanks, a sign, "inf", "nan" and hexadecimal: the leading
    // digit refuses the first four, and the x test refuses hexadecimal such as "0x10", whose first
    // character is a digit.
    if (end == begin || *end != '\0' || !std::isfinite(v) || v < 0.0 || v > 1e9 ||
        !std::isdigit(static_cast<unsigned char>(text[0])) || text.find_first_of("xX") != std::string::npos) {
        return false;
    }
    // The cap of 1e9 keeps the product within int64; "2.5" gives 2500000 pixels, "0" gives 0.
    pixels = static_cast<int64_t>(std::llround(v * 1e6));
    return true;
}

}  // namespace

int UsageError(const std::string& command, const std::string& message)
{
    std::fprintf(stderr, "velvane %s: %s\n\n%s", command.c_str(), message.c_str(), CommandUsage(command));
    return 2;
}

// The extension of the file name of `path`, lower case, with its dot; ""
// when it has none.
std::string Extension(const std::string& path)
{
    return LowerCase(std::filesystem::path(path).extension().string());
}

bool IsTiffExtension(const std::string& e)
{
    return e == ".tif" || e == ".tiff";
}

bool IsImageExtension(const std::string& e)
{
    for (const char* image : {".tif", ".tiff", ".png", ".jpg", ".jpeg", ".jpe", ".jp2", ".bmp", ".webp", ".pbm", ".pgm",
                              ".ppm", ".pnm", ".exr", ".hdr"}) {
        if (e == image) {
            return true;
        }
    }
    return false;
}

bool Args::NextOption(std::string& option)
{
    while (i_ < args_.size()) {
        std::string arg = args_[i_++];
        // A lone "-" stays positional, as does everything after "--".
        if (afterDashes_ || arg.size() < 2 || arg[0] != '-') {
            positional_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            afterDashes_ = true;
            continue;
        }
        value_.clear();
        hasValue_ = false;
        const size_t eq = arg.find('=');
        // Only long options split at '=': "-o=x" comes back whole as the option "-o=x", which
        // callers refuse as unknown.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value_ = arg.substr(eq + 1);
            hasValue_ = true;
            arg = arg.substr(0, eq);
        }
        option = arg;
        return true;
    }
    return false;
}

bool Args::Value(std::string& value)
{
    // Without an inline value the next argument is taken whatever it looks like, so "--model -q"
    // makes "-q" the model; "--model=" is an empty value and fails.
    if (!hasValue_) {
        if (i_ >= args_.size()) {
            return false;
        }
        value_ = args_[i_++];
    }
    value = value_;
    return !value.empty();
}

bool Args::OnceValue(const std::string& option, std::string& value, const std::string& needs, std::string& error,
                     const std::string& key)
{
    const std::string name = key.empty() ? option : key;
    // The once-rule is checked before the value is taken, so a repeated option fails without
    // consuming its argument.
    if (!FirstTime(name)) {
        error = name + " is given twice";
        return false;
    }
    if (!Value(value)) {
        error = option + " needs " + needs;
        return false;
    }
    return true;
}

bool Args::TakeValue(const std::string& option, const std::vector<ValueOption>& options, std::string& error)
{
    for (const ValueOption& o : options) {
        if (option == o.name || (o.alias && option == o.alias)) {
            // Returns true whatever OnceValue says: the caller tells success from failure by
            // whether `error` was set.
            OnceValue(option, *o.value, o.needs, error, o.name);
            return true;
        }
    }
    return false;
}

bool CommonOption(const std::string& option, Args& args, CommonOptions& common, std::string& error)
{
    if ((option == "-q" || option == "--quiet") && !args.HasInlineValue()) {
        common.quiet = true;
        return true;
    }
    if (option == "--max-megapixels") {
        std::string value;
        const std::string needs = "a number of megapixels (0: no limit)";
        if (args.OnceValue(option, value, needs, error) && !ParseMegapixels(value, common.maxPixels)) {
            error = option + " needs " + needs;
        }
        return true;
    }
    return false;
}
