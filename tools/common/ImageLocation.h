// SPDX-License-Identifier: BSD-2-Clause-Patent
// Finding the module's TE images by architecture name ("ia32", "x64",
// "aarch64"), wherever the running program lies: installed beside it under
// <prefix>/share/tovan/<arch>/, or in the build tree it was built in.
#ifndef TOVAN_TOOLS_IMAGE_LOCATION_H_
#define TOVAN_TOOLS_IMAGE_LOCATION_H_

#include <string>
#include <vector>

namespace ToolCommon {

// True when Name is an architecture's name as the tools take it: its ID in
// the architecture table (TovanArchitectures.h) in lower case, "ia32".
bool IsImageArchitectureName(const std::string& Name);

// The places an image of the architecture Name may lie, most likely first:
// <dir of the program>/../share/tovan/<arch>/TovanDxeIplPeim.te, then the
// build tree's <dir of the program>/../image/<its folder>/TovanDxeIplPeim.te.
std::vector<std::string> ImageCandidates(const std::string& Name);

// The first readable candidate for Name; empty when none is.
std::string FindImage(const std::string& Name);

// Every architecture of the table, for messages and help texts: by the
// names the tools take, "ia32, x64, aarch64, arm or riscv64", or as printed,
// "IA-32, X64, AArch64, ARM or RISC-V 64".
std::string ImageArchitectureNames();
std::string ArchitectureNames();

}  // namespace ToolCommon

#endif  // TOVAN_TOOLS_IMAGE_LOCATION_H_
