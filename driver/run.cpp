#include "driver/run.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <vector>

#include "command/image_check.h"
#include "command/messages.h"
#include "driver/arguments.h"
#include "driver/terminal.h"

namespace pelmora {
namespace {

int run_command(int argc, const char* const* argv, const StandardStreams& streams) {
  const Call call =
      parse_arguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  if (call.action == Call::Action::kVersion) {
    StreamConsole(streams.out).print(message::version_line());
    return kExitOk;
  }
  // While a listing goes to standard output, it holds the listing alone.
  const bool listing_to_output = call.output ? *call.output == kStandardStream
                                             : std::find(call.images.begin(), call.images.end(),
                                                         kStandardStream) != call.images.end();
  std::FILE* const console_stream = listing_to_output ? streams.err : streams.out;
  StreamConsole console(console_stream, streams.err);
  // --check prints what it found alone, for tools to read.
  const bool checking = call.check && call.action == Call::Action::kList;
  if (!checking) console.print(message::banner());
  switch (call.action) {
    case Call::Action::kHelp:
      std::fputs(message::help().data(), console_stream);
      std::fflush(console_stream);
      return kExitOk;
    case Call::Action::kUnknownOption:
      console.print(message::unknown_option(call.problem));
      console.print(message::kUsage);
      return kExitFatal;
    case Call::Action::kMissingValue:
      console.print(message::missing_value(call.problem));
      console.print(message::kUsage);
      return kExitFatal;
    case Call::Action::kValueNotTaken:
      console.print(message::takes_no_value(call.problem));
      console.print(message::kUsage);
      return kExitFatal;
    case Call::Action::kWrongCall:
      // No image at all: the usage line says enough.
      if (!call.images.empty()) console.print(message::kOutputTakesOneImage);
      console.print(message::kUsage);
      return kExitFatal;
    case Call::Action::kJsonWithoutCheck:
      console.print(message::kJsonNeedsCheck);
      console.print(message::kUsage);
      return kExitFatal;
    case Call::Action::kCheckWithOutput:
      console.print(message::kCheckTakesNoOutput);
      console.print(message::kUsage);
      return kExitFatal;
    case Call::Action::kVersion:
    case Call::Action::kList:
      break;
  }
  TerminalFiles files(streams.in, streams.out);
  int worst = kExitOk;
  for (const std::string& image : call.images) {
    ImageRequest request;
    request.image = image;
    request.from_standard_input = image == kStandardStream;
    request.listing = call.output;
    request.to_standard_output =
        call.output ? *call.output == kStandardStream : request.from_standard_input;
    request.strict = call.strict;
    if (checking) {
      worst = worse_check_status(
          worst, check_one_image(request, files, console,
                                 call.json ? CheckFormat::kJson : CheckFormat::kText));
      continue;
    }
    const int status = run_image(request, files, console).exit_status;
    if (status == kExitReaderGone) return status;
    worst = worse_status(worst, status);
  }
  return worst;
}

}  // namespace

int run(int argc, const char* const* argv, const StandardStreams& streams) {
  try {
    return run_command(argc, argv, streams);
  } catch (const std::bad_alloc&) {
    StreamConsole(streams.out).print(message::kOutOfMemory);  // before any listing began
    return kExitFatal;
  }
}

}  // namespace pelmora
