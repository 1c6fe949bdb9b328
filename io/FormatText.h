#pragma once

#include <string>

// printf formatting into a string, for messages whose classic text is a
// printf format ("Matching Angle %3.0f, ...") and that now go to a
// message sink (MessageSink.h) instead of the console.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `text` with its ASCII letters in lower case.
std::string LowerCase(std::string text);
