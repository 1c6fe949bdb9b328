#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ImageFile.h"

// The command line of the subcommands: the option scanner and what every
// subcommand shares.

// Prints "velvane COMMAND: MESSAGE", a blank line and the command's usage on
// standard error; returns 2, the exit status of a usage error.
int UsageError(const std::string& command, const std::string& message);

// The extension of the file name of `path`, lower case, with its dot; ""
// when it has none.
std::string Extension(const std::string& path);
bool IsTiffExtension(const std::string& extension);
// An extension of an image format the codecs know (.png, .jpg, .tif, ...).
bool IsImageExtension(const std::string& extension);

// Options of every subcommand.
struct CommonOptions {
    bool quiet = false;
    int64_t maxPixels = kDefaultMaxImagePixels;
};

// An option that takes one value and may be given once.
struct ValueOption {
    const char* name;   // "--model"
    const char* alias;  // another spelling ("--output" of "-o"), or nullptr
    std::string* value;
    std::string needs;  // what the value is, for the message: "a model name"
};

// Option scanner: options anywhere before "--", values as "--opt VALUE" or
// "--opt=VALUE"; every other argument is a positional one.
class Args {
public:
    explicit Args(const std::vector<std::string>& args) : args_(args) {}

    // The next option; false at the end. Positional arguments met on the
    // way are collected.
    bool NextOption(std::string& option);
    // The option's value (inline or the next argument); false when missing
    // or empty.
    bool Value(std::string& value);
    bool HasInlineValue() const { return hasValue_; }
    // False when `option` was met before: an option that takes one value
    // may be given once.
    bool FirstTime(const std::string& option) { return seen_.insert(option).second; }
    // The value of `option`, which may be given once: false with `error`
    // ("--model is given twice", "--model needs a model name") otherwise.
    // `key` names the option for the once-rule when it has two spellings.
    bool OnceValue(const std::string& option, std::string& value, const std::string& needs, std::string& error,
                   const std::string& key = {});
    // When `option` is one of `options`: takes its value (OnceValue) and
    // returns true, with `error` set when the value is missing or the option
    // was given before. False when `option` is none of them.
    bool TakeValue(const std::string& option, const std::vector<ValueOption>& options, std::string& error);
    const std::vector<std::string>& Positional() const { return positional_; }

private:
    const std::vector<std::string>& args_;
    std::vector<std::string> positional_;
    size_t i_ = 0;
    std::string value_;
    bool hasValue_ = false;
    bool afterDashes_ = false;
    std::set<std::string> seen_;
};

// Handles the options every subcommand takes (-q/--quiet,
// --max-megapixels N); false when `option` is not one of them. On a bad
// value, `error` says so.
bool CommonOption(const std::string& option, Args& args, CommonOptions& common, std::string& error);
