// The command's --xref for one image: no listing, no file written; every
// line reference, by the line it names, as text lines or one JSON line.
#pragma once

#include "command/image_check.h"
#include "command/image_run.h"

namespace pelmora {

// Lists the references of one image and returns its status: kExitFatal
// when it cannot be opened or read, has an illegal header or memory runs
// out; otherwise kExitOk. After a read that fails part-way, the references
// found before it are printed, and then the failure.
int xref_one_image(const ImageRequest& request, Files& files, Console& console,
                   ReportFormat format);

// The references of an image that cannot be opened, as xref_one_image
// prints them: for a folder that cannot be read.
void xref_cannot_open(const std::string& image, Console& console, ReportFormat format);

}  // namespace pelmora
