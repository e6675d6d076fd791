#pragma once

#include <string>

// The start page of the control pages.
inline constexpr const char* kStartPage = "/quvo_avb_list.html";

// Maps "/", "/index" and "/index.html" (exactly, case-sensitively) to the start
// page and leaves every other path as it is.
std::string IndexRewrite(std::string path);
