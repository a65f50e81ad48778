// File-system paths from and to the UTF-8 text the UI framework and the module loader use.
#pragma once

#include <filesystem>
#include <string>

std::filesystem::path PathFromUtf8(const std::string &text);
std::string Utf8FromPath(const std::filesystem::path &path);
