// Every line the command prints, as it prints it (without the line break).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pelmora/pelmora.h"

namespace pelmora::message {

// "<<< Pelmora  Version 1.1  BASIC image lister >>>": the command's own
// words since its first version, whatever the library's version.
std::string banner();
// "pelmora 2.0", for --version: the library's version.
std::string version_line();
// What --help prints after the banner, line breaks included.
std::string_view help();

inline constexpr std::string_view kUsage = "Usage: pelmora filename";
// On standard error after the usage line.
inline constexpr std::string_view kTryHelp = "Try 'pelmora --help' for more information.";
inline constexpr std::string_view kIllegalHeader = "Error: Illegal header.";
inline constexpr std::string_view kNowWorking = "Now working...";  // after an empty line
inline constexpr std::string_view kCompleted = "Completed.";
inline constexpr std::string_view kOutOfMemory = "Error: out of memory.";
inline constexpr std::string_view kOutputTakesOneImage = "Error: -o takes one image.";
inline constexpr std::string_view kJsonNeedsCheck = "Error: --json needs --check.";

// How the standard streams are named: in "Input file" and "Output file",
// and in the messages about the listing.
inline constexpr std::string_view kStandardInput = "(standard input)";
inline constexpr std::string_view kStandardOutput = "(standard output)";
inline constexpr std::string_view kStandardOutputInErrors = "standard output";
inline constexpr std::string_view kStandardErrorInErrors = "standard error";

std::string input_file(std::string_view image);       // "Input file  : NAME"
std::string cannot_open(std::string_view image);      // "NAME cannot open."
std::string cannot_read(std::string_view image);      // "Error: NAME cannot read."
std::string output_file(std::string_view listing);    // "Output file : NAME"
std::string is_input(std::string_view listing);       // "Error: NAME is the input file."
std::string cannot_create(std::string_view listing);  // "Error: NAME cannot create."
std::string cannot_write(std::string_view listing);   // "Error: NAME cannot write."
// "Error: NAME is a link that belongs to another user.": a listing, or a
// folder on its way.
std::string foreign_link(std::string_view listing);
// "Error: NAME is a FIFO that belongs to another user."
std::string foreign_fifo(std::string_view listing);
// "Error: NAME is no longer a regular file.": a folder's walk found it one.
std::string no_longer_regular(std::string_view image);
// "Error: NAME is damaged; its listing was not written.", under --strict; with
// written, "Error: NAME is damaged.", the listing having gone out already.
std::string damaged_refused(std::string_view image, bool written);
std::string unknown_option(std::string_view option);  // "Error: unknown option -x."
// "Error: option --s is ambiguous (--salvage, --strict)."
std::string ambiguous_option(std::string_view option, std::span<const std::string> candidates);
// "pelmora: NAME is damaged: A anomalies (D damage), the first damage at
// byte OFFSET (line L); pelmora --check ARGUMENT lists them", on one line;
// " (line L)" where there is a line, "1 anomaly" for one. ARGUMENT names
// the image as a shell reads it, ready to paste (shell_word); after
// "--check --salvage" for an image that was salvaged, which is what lists
// the same anomalies.
std::string damaged(std::string_view image, std::string_view argument, std::uint64_t anomalies,
                    std::uint64_t damage, const Anomaly& first, bool salvaged);
// word as one word of a POSIX shell's command line: as it stands where it
// needs no quoting, else in single quotes ('it'\''s.bas'), or as $'...' with
// octal escapes where it holds control characters.
std::string shell_word(std::string_view word);
std::string missing_value(std::string_view option);   // "Error: option -o needs a file name."
std::string missing_folder(std::string_view option);  // "Error: option -d needs a folder name."
std::string takes_no_value(std::string_view option);  // "Error: option --check takes no value."

// A name as the console, the text reports and the headings show it: as it
// stands, unless it holds a control character (0x00 to 0x1F, 0x7F); then
// each of those as a backslash and three octal digits ("\033", "\012") and
// each backslash doubled, as ls -b writes names, so that every message
// stays one line and no name sends the terminal an escape sequence.
std::string shown_name(std::string_view name);

// "Error: LISTING is already the listing of IMAGE.": an earlier image of the
// run wrote it.
std::string listing_taken(std::string_view listing, std::string_view image);
std::string no_images(std::string_view folder);   // "Error: FOLDER holds no .bas file."
std::string named_twice(std::string_view image);  // "Error: - is named more than once."
// "Error: OPTION has no use with FORM.": "Error: -o has no use with --check."
std::string no_use(std::string_view option, std::string_view form);
std::string not_a_folder(std::string_view path);  // "Error: PATH is not a folder."
// "Error: NAME gives no listing name.": a name of dots alone, or of dots and
// ".bas", for which listing_name_for() has none.
std::string no_listing_name(std::string_view image);

// "==> NAME <==" and CR LF, before each of several listings on standard
// output (as head and tail head each file); CR LF before it too when
// another listing came before.
std::string listing_heading(std::string_view image, bool after_another);

// "IMAGE: LINE", a line under -q whose own text does not name the image.
std::string naming(std::string_view image, std::string_view line);

// "pelmora: NAME: CAUSE", on standard error after a line that says what
// failed: why, as the system says it.
std::string cause(std::string_view name, std::string_view cause);

}  // namespace pelmora::message
