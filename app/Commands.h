#pragma once

#include <string>
#include <vector>

// The subcommands of the velvane program. Each takes the arguments after
// its name, prints its own messages and returns the exit status: 0 when
// everything asked for was written, 1 when the work failed, 2 on a usage
// error (after printing the usage on standard error).

int RunCalibrate(const std::vector<std::string>& args);
int RunConvert(const std::vector<std::string>& args);
int RunExport(const std::vector<std::string>& args);
int RunMeasure(const std::vector<std::string>& args);
int RunReport(const std::vector<std::string>& args);

// Usage texts: the whole program, and one subcommand ("calibrate",
// "convert", "export", "measure"); nullptr for an unknown subcommand.
const char* ProgramUsage();
const char* CommandUsage(const std::string& command);
