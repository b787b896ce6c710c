// The whole command: checks the call, opens and validates, renders, closes.
#pragma once

namespace pelmora {

// Runs the command and returns the process exit status: 0 when the listing
// was written, 1 for a wrong call or an image that cannot be used or read,
// 255 when the listing could not be written in full.
int run(int argc, const char* const* argv);

}  // namespace pelmora
