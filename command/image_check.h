// The command's --check for one image: no listing, no file written; what
// the image holds of damage and oddities, on the console, as text lines or
// as one JSON line.
#pragma once

#include "command/image_run.h"

namespace pelmora {

enum class ReportFormat { kText, kJson };

// Checks one image and returns its status: kExitFatal when it cannot be
// opened or read, has an illegal header or memory runs out; otherwise
// kExitDamaged when it is damaged; otherwise kExitOk. Anomalies are
// printed as they are found.
int check_one_image(const ImageRequest& request, Files& files, Console& console,
                    ReportFormat format);

// The report of an image that cannot be opened, as check_one_image prints
// it: for a folder that cannot be read.
void report_cannot_open(const std::string& image, Console& console, ReportFormat format);

// The status of several checked images: the first of kExitFatal,
// kExitDamaged and kExitOk that any has.
int worse_check_status(int a, int b);

}  // namespace pelmora
