// The listings zephan-inspect prints: plain text for people, JSON for scripts.
#pragma once

#include "inspection.h"

#include <ostream>
#include <string>

enum class ReportFormat { kText, kJson };

// What `path` registered.
void WriteRegistered(std::ostream &out, ReportFormat format, const std::string &path, const Registered &registered);
// The built-in services and events, one line each on what they do.
void WriteBuiltIns(std::ostream &out, ReportFormat format, const host_core::CoreListing &builtIns);
