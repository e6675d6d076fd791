#pragma once
// Whether a rig runs on the root a tool uses: a tool that finds none says so
// and which root it looked in, instead of answering as if that root were empty.

#include <string>

namespace tools {

// Empty when a kernel host answers on the current root; else what to tell the user.
std::string WhyNoRig();

// "the root R (from --root)", "the root R (from TESSARO_ROOT)" or "the default
// root R (TESSARO_ROOT is not set)".
std::string DescribeRoot();

// The root was named with --root: DescribeRoot says so from now on.
void NoteRootFromOption();

}  // namespace tools
